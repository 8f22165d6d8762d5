#pragma once

// The symbols a built module defines in its dynamic table, as `nm -D
// --defined-only` lists them: what a host's loader can find in it.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace quenvale::test {

struct ExportedSymbol {
    std::string address;
    std::string kind; // nm's letter: T a function, D an initialised data object, ...
};

// Name to symbol; a failure of the test if nm cannot be run.
inline std::map<std::string, ExportedSymbol> exportedSymbols(const std::string& nm,
                                                             const std::string& module) {
    const std::string command = nm + " -D --defined-only " + module;
    std::map<std::string, ExportedSymbol> symbols;
    FILE* listing = popen(command.c_str(), "r");
    if (listing == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return symbols;
    }
    char line[512];
    while (std::fgets(line, sizeof line, listing) != nullptr) {
        std::istringstream fields(line);
        std::string address, kind, name;
        fields >> address >> kind >> name;
        symbols[name] = {address, kind};
    }
    EXPECT_EQ(pclose(listing), 0) << command;
    return symbols;
}

} // namespace quenvale::test
