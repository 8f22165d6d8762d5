# The manual page (section 1) and, when asked for, the bash completion of a
# command-line program, both made at build time from its --help text by
# scripts/help-docs.sh, and installed with it. Made only where the built
# program can run: natively, or through the cross-compiling emulator.
function(quenvale_help_docs target)
    cmake_parse_arguments(PARSE_ARGV 1 DOCS "COMPLETION" "SUMMARY" "")
    if(NOT UNIX OR APPLE OR (CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR))
        return()
    endif()
    set(script ${PROJECT_SOURCE_DIR}/scripts/help-docs.sh)
    set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
    add_custom_command(OUTPUT ${page}
        COMMAND bash ${script} man ${page} ${target} ${PROJECT_VERSION} ${DOCS_SUMMARY}
                -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${target}>
        DEPENDS ${target} ${script}
        COMMENT "Manual page of ${target}"
        VERBATIM)
    quenvale_install_compressed(${page} ${CMAKE_INSTALL_MANDIR}/man1 compressed_page)
    set(outputs ${page} ${compressed_page})
    if(DOCS_COMPLETION)
        set(completion ${CMAKE_CURRENT_BINARY_DIR}/${target}.bash-completion)
        add_custom_command(OUTPUT ${completion}
            COMMAND bash ${script} bash-completion ${completion} ${target}
                    -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${target}>
            DEPENDS ${target} ${script}
            COMMENT "Bash completion of ${target}"
            VERBATIM)
        list(APPEND outputs ${completion})
        # Where bash-completion looks for a command's completion by its name.
        install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
                RENAME ${target})
    endif()
    add_custom_target(${target}-docs ALL DEPENDS ${outputs})
endfunction()
