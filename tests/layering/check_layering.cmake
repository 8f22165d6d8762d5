# Fails, naming the file and the line, when a source includes a folder its
# own folder must not reach. Each rule, its fields parted by @: the sources
# it covers (globs below ROOT), a regular expression of the includes they must not have, and the
# reason. Run by ctest as a script.
cmake_minimum_required(VERSION 3.25)
set(formats "(vst2|vst3|clap|lv2)/")
set(rules
    "engine/*.h engine/*.cpp engine/kernels/*.h engine/kernels/*.cpp@^(product|shell|tools|${formats})@the engine knows no product, core, format or tool"
    "engine/*.h engine/*.cpp@^engine/kernels/@a stage reaches into the kernels' room"
    "product/*.h product/*.cpp product/*.in@^(shell|tools|${formats})@the product description depends on no format"
    "shell/*.h shell/*.cpp@^(tools|${formats})@the core knows no format"
    "vst2/interface/* vst3/interface/* clap/interface/*@^(engine|product|shell|tools)/@an interface layer is the host's side only"
    "tools/*.h tools/*.cpp tools/*/*.h tools/*/*.cpp@^${formats}shell/@a tool reaches into a format's shell"
    "web/module/*.cpp@^(shell|tools|reference|${formats})@the web module runs the engine and the product alone")
# The renderer embeds the VST 2.4 plug-in itself: its one way in.
set(allowed "tools/render/plugin_session.cpp:vst2/shell/plugin_entry.h"
    "engine/reverb_engine.h:engine/kernels/batch.h"
    "engine/reverb_engine.cpp:engine/kernels/reverb_kernel.h")

set(faults "")
foreach(rule IN LISTS rules)
    string(REPLACE "@" ";" fields "${rule}")
    list(GET fields 0 globs)
    list(GET fields 1 forbidden)
    list(GET fields 2 reason)
    separate_arguments(globs)
    list(TRANSFORM globs PREPEND "${ROOT}/")
    file(GLOB sources ${globs})
    if(NOT sources)
        message(FATAL_ERROR "no source matches ${globs}: a rule checks nothing")
    endif()
    foreach(source IN LISTS sources)
        file(RELATIVE_PATH name ${ROOT} ${source})
        file(STRINGS ${source} includes REGEX "^#include \"")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
            if(included MATCHES "${forbidden}" AND NOT "${name}:${included}" IN_LIST allowed)
                list(APPEND faults "${name} includes ${included}: ${reason}")
            endif()
        endforeach()
    endforeach()
endforeach()
if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "includes against the arrows:\n  ${text}")
endif()
