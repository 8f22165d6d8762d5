# The Debian package quenvale_<version>_<architecture>.deb, made by CPack
# from exactly what `cmake --install` installs (prefix /usr): in the build
# folder, `cpack -G DEB`. A cross build makes the package of its target
# processor, e.g. quenvale_1.0.0_arm64.deb from the ARM build.
#
# The documentation folder /usr/share/doc/quenvale holds what Debian's
# policy asks for in every package (the copyright file and the changelog,
# gzip-compressed with no time stamp) and the README, with the pages of docs/
# it links to beside it.
set(QUENVALE_MAINTAINER "morvantic <plugins@morvantic.example>")
# Folders the installation creates get 0755 whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(package_folder ${CMAKE_BINARY_DIR}/debian-package)
find_program(QUENVALE_GZIP gzip REQUIRED)

# Compresses SOURCE into the build tree (gzip -9n: best, no name or time in
# the header), installs it into DESTINATION under its name plus .gz and sets
# OUTPUT_VARIABLE to the compressed file. The caller makes it part of exactly
# one target, the one that makes SOURCE when SOURCE is generated: the
# Makefile generators run a custom command once in every target that lists
# its output, and two runs at once clobber each other's files.
function(quenvale_install_compressed source destination output_variable)
    get_filename_component(name ${source} NAME)
    set(compressed ${package_folder}/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
        COMMAND ${QUENVALE_GZIP} -9nc ${source} > ${compressed}
        DEPENDS ${source}
        VERBATIM)
    install(FILES ${compressed} DESTINATION ${destination})
    set(${output_variable} ${compressed} PARENT_SCOPE)
endfunction()

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

# Debian's name for the processor the build is for.
set(debian_architectures "x86_64=amd64" "aarch64=arm64")
set(QUENVALE_DEBIAN_ARCHITECTURE "")
foreach(pair IN LISTS debian_architectures)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 processor)
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL processor)
        list(GET pair 1 QUENVALE_DEBIAN_ARCHITECTURE)
    endif()
endforeach()
if(NOT QUENVALE_DEBIAN_ARCHITECTURE)
    message(STATUS "No Debian package for processor ${CMAKE_SYSTEM_PROCESSOR}")
    return()
endif()

set(doc_destination ${CMAKE_INSTALL_DATADIR}/doc/quenvale)

# The changelog's date: SOURCE_DATE_EPOCH when set, so that a release
# build gives the same package bytes every time.
string(TIMESTAMP QUENVALE_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${package_folder}/changelog @ONLY)

quenvale_install_compressed(${package_folder}/changelog ${doc_destination} changelog)
add_custom_target(compress_changelog ALL DEPENDS ${changelog})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${doc_destination})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${doc_destination})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenvale)
set(CPACK_PACKAGE_VENDOR morvantic)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stereo reverberation plug-in (VST 2.4, VST3, CLAP, LV2)")
set(CPACK_PACKAGE_DESCRIPTION
    "Quenvale is a stereo reverb with a rate-reducing network: the input is
integrated and decimated by a clock (Derez), passes nine early-reflection
delays (Position), is smoothed by a second clock (Filter) and circulates
through a tank of two cross-coupled chains of delay lines (Regen).
.
This package holds the VST 2.4, VST3, CLAP and LV2 plug-ins for Linux hosts,
quenvale-render, which renders audio files through the plug-in from the
command line, and quenvale-validate, which checks a plug-in of any of the
four formats (VST 2.4, VST3, CLAP, LV2) the way a strict host does.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QUENVALE_DEBIAN_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUENVALE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time libraries, with their versions, from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
