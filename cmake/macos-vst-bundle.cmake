# On macOS a VST 2.4 plug-in is a bundle: Quenvale.vst, with
# Contents/Info.plist describing it and the module itself as
# Contents/MacOS/Quenvale. Hosts look for it in /Library/Audio/Plug-Ins/VST.
# Written for macOS but neither built nor tested there by this project's CI.
set_target_properties(quenvale_vst2 PROPERTIES
    BUNDLE TRUE
    BUNDLE_EXTENSION vst
    MACOSX_BUNDLE_INFO_PLIST ${CMAKE_CURRENT_LIST_DIR}/QuenvaleVst.Info.plist.in
    MACOSX_BUNDLE_BUNDLE_NAME Quenvale
    MACOSX_BUNDLE_GUI_IDENTIFIER ${QUENVALE_PLUGIN_ID}
    MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
    MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
)
# The entry under both its names, with Mach-O's leading underscore.
set(quenvale_macos_exports ${CMAKE_CURRENT_LIST_DIR}/macos-exports.txt)
target_link_options(quenvale_vst2 PRIVATE "LINKER:-exported_symbols_list,${quenvale_macos_exports}")
set_property(TARGET quenvale_vst2 APPEND PROPERTY LINK_DEPENDS ${quenvale_macos_exports})
