# Checks what the kernels compile to (run by ctest as a script):
# - BASELINE_OBJECTS, the kernels every x86-64 processor must run, hold no
#   AVX instruction: no VEX-encoded form (their mnemonics start with v) and
#   no 256- or 512-bit register;
# - KERNEL_OBJECTS define no code visible outside their own unit: an inline
#   function compiled into the AVX2 unit and visible to the linker could
#   otherwise be picked for every unit, and run where AVX2 is missing.
#   (Constant tables may be shared: data is the same for every instruction
#   set.)
foreach(object IN LISTS BASELINE_OBJECTS)
    execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${object}
                    OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${OBJDUMP} cannot read ${object}")
    endif()
    string(REGEX MATCHALL "\t(v[a-z0-9]+ [^\n]*|[^\n]*%[yz]mm[0-9]+[^\n]*)" avx "${listing}")
    if(avx)
        list(GET avx 0 first)
        list(LENGTH avx count)
        message(FATAL_ERROR "${object}: ${count} AVX instructions, the first: ${first}")
    endif()
endforeach()

foreach(object IN LISTS KERNEL_OBJECTS)
    execute_process(COMMAND ${NM} --defined-only ${object}
                    OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${NM} cannot read ${object}")
    endif()
    string(REPLACE "\n" ";" symbols "${symbols}")
    foreach(symbol IN LISTS symbols)
        # "address type name": code the linker sees is T (global), W (weak) or
        # i (indirect).
        if(symbol MATCHES "^[0-9a-f]+ ([TWi]) (.*)$")
            message(FATAL_ERROR "${object} shows the code of ${CMAKE_MATCH_2} to the linker")
        endif()
    endforeach()
endforeach()
message(STATUS "kernel objects checked: ${KERNEL_OBJECTS}")
