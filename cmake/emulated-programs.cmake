# A cross build runs its programs on the build machine under an emulator
# (CMAKE_CROSSCOMPILING_EMULATOR, e.g. qemu-user for the ARM build). ctest
# puts the emulator in front of a test whose command is a program target, but
# the kernel cannot start a foreign program that a test spawns itself or
# that a script runs. quenvale_program_path gives the path by which they
# start it: the program itself in a native build, otherwise a small shell
# script next to the build's programs that runs it under the emulator.
#
# The script turns core files off: qemu-user itself writes the core of a
# program that a signal such as SIGQUIT ends, into the working folder, where
# a native program's core goes wherever the system sends it.
function(quenvale_program_path target variable)
    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
        set(${variable} $<TARGET_FILE:${target}> PARENT_SCOPE)
        return()
    endif()
    set(launcher ${CMAKE_BINARY_DIR}/emulated/${target})
    get_property(written GLOBAL PROPERTY quenvale_emulated_${target})
    if(NOT written)
        list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "\" \"" emulator)
        file(GENERATE OUTPUT ${launcher}
            CONTENT "#!/bin/sh\nulimit -c 0\nexec \"${emulator}\" \"$<TARGET_FILE:${target}>\" \"$@\"\n"
            FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        set_property(GLOBAL PROPERTY quenvale_emulated_${target} TRUE)
    endif()
    set(${variable} ${launcher} PARENT_SCOPE)
endfunction()
