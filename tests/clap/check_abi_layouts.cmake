# Compiles clap_abi.h with syntax checking only, strict warnings as errors,
# as C++17 and C++20, for this machine and for each other 64-bit target the
# project builds (Windows x86-64 with mingw-w64, Linux ARM64 with Clang), so
# that its compile-time layout checks run for every one. A cross compiler or
# runtime that is not installed here is named and passed over; this
# machine's own target always counts.
set(source ${WORK_DIR}/clap_abi_check.cpp)
file(WRITE ${source} "#include \"clap/interface/clap_abi.h\"\n")
set(compilers
    "this machine@${CLANG}"
    "Windows x86-64@x86_64-w64-mingw32-g++-posix"
    "Linux ARM64@${CLANG} --target=aarch64-linux-gnu")
set(checked "")
foreach(entry IN LISTS compilers)
    string(REPLACE "@" ";" fields "${entry}")
    list(GET fields 0 target)
    list(GET fields 1 command)
    separate_arguments(command UNIX_COMMAND "${command}")
    execute_process(COMMAND ${command} -std=c++20 -fsyntax-only -I${INCLUDE_DIR} ${source}
        RESULT_VARIABLE probe OUTPUT_QUIET ERROR_QUIET)
    if(NOT probe EQUAL 0 AND NOT target STREQUAL "this machine")
        message("${target}: no compiler or runtime headers here, passed over")
        continue()
    endif()
    foreach(standard IN ITEMS c++17 c++20)
        execute_process(
            COMMAND ${command} -std=${standard} -Wall -Wextra -Wpedantic -Werror -fsyntax-only
                -I${INCLUDE_DIR} ${source}
            RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "clap_abi.h fails for ${target} as ${standard}")
        endif()
    endforeach()
    list(APPEND checked "${target}")
endforeach()
message("clap_abi.h layouts hold for: ${checked}")
