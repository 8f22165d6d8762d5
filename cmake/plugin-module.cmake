# What every loadable plug-in module shows a host: its format's entry points
# and nothing else. The entry points are listed beside the module's sources,
# in Quenvale.def for Windows and in exports.map (a linker version script)
# for Linux; every other symbol is hidden. macOS bundles list theirs in
# their own bundle rule.
function(quenvale_export_only_entry_points target)
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
    )
    if(WIN32)
        target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Quenvale.def)
    elseif(NOT APPLE)
        set(export_map ${CMAKE_CURRENT_SOURCE_DIR}/exports.map)
        target_link_options(${target} PRIVATE
            -Wl,--version-script=${export_map}
            ${QUENVALE_MODULE_LINK_CHECK}
        )
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${export_map})
    endif()
endfunction()
