# One plug-in format's build, the same shape for every format:
#
#   quenvale_add_plugin_module(<format>
#       SOURCES <shell sources>         the shell: the format's calls into the core
#       LINK <libraries>                the format's interface layer and the like
#       OUTPUT_NAME <name> [SUFFIX <suffix>]
#       OUTPUT_DIRECTORY <folder in the build tree>
#       DESTINATION <install folder below the prefix>)
#
# makes quenvale_<format>_shell, a static library of the shell over the
# plug-in core (the tests link it directly), and quenvale_<format>, the
# loadable module a host opens, built from <format>/shell/
# exported_entry_points.cpp. The module shows the host its format's entry
# points and nothing else: they are listed in the same folder, in
# Quenvale.def for Windows and in exports.map (a linker version script) for
# Linux, and every other symbol is hidden (the top-level CMakeLists.txt hides
# them in everything a module is made of). macOS bundles list theirs in their
# own bundle rule.
function(quenvale_add_plugin_module format)
    cmake_parse_arguments(PARSE_ARGV 1 arg ""
        "OUTPUT_NAME;SUFFIX;OUTPUT_DIRECTORY;DESTINATION" "SOURCES;LINK")
    set(shell quenvale_${format}_shell)
    set(module quenvale_${format})
    add_library(${shell} STATIC ${arg_SOURCES})
    target_link_libraries(${shell} PUBLIC quenvale_plugin_core ${arg_LINK})
    add_library(${module} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/shell/exported_entry_points.cpp)
    target_link_libraries(${module} PRIVATE ${shell})
    set_target_properties(${module} PROPERTIES
        PREFIX ""
        OUTPUT_NAME ${arg_OUTPUT_NAME}
        LIBRARY_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY}
        RUNTIME_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY}
    )
    if(arg_SUFFIX)
        set_target_properties(${module} PROPERTIES SUFFIX ${arg_SUFFIX})
    endif()
    if(WIN32)
        target_sources(${module} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/shell/Quenvale.def)
    elseif(NOT APPLE)
        set(export_map ${CMAKE_CURRENT_SOURCE_DIR}/shell/exports.map)
        target_link_options(${module} PRIVATE
            -Wl,--version-script=${export_map}
            ${QUENVALE_MODULE_LINK_CHECK}
        )
        set_property(TARGET ${module} APPEND PROPERTY LINK_DEPENDS ${export_map})
    endif()
    install(TARGETS ${module}
        LIBRARY DESTINATION ${arg_DESTINATION}
        RUNTIME DESTINATION ${arg_DESTINATION})
endfunction()
