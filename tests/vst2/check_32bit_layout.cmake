# Compiles SOURCE for a 32-bit target with syntax checking only, so the
# compile-time layout checks run. First probes whether the compiler can target
# 32-bit here at all (it needs the 32-bit runtime headers, e.g. Debian's
# g++-multilib); without that the test reports itself skipped.
set(probe ${WORK_DIR}/probe_32bit.cpp)
file(WRITE ${probe} "#include <atomic>\n#include <cstddef>\n#include <cstdint>\n")
execute_process(
    COMMAND ${COMPILER} -m32 -std=c++20 -fsyntax-only ${probe}
    RESULT_VARIABLE probe_result
    OUTPUT_QUIET ERROR_QUIET)
if(NOT probe_result EQUAL 0)
    message("${COMPILER} cannot target 32-bit here (install g++-multilib): skipped")
    return()
endif()
execute_process(
    COMMAND ${COMPILER} -m32 -std=c++20 -Wall -Wextra -fsyntax-only -I${INCLUDE_DIR} ${SOURCE}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the interface headers fail their 32-bit layout checks")
endif()
message("32-bit layout checks passed")
