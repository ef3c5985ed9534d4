// Command-line parsing shared by the tools: --help to stdout with exit 0,
// anything wrong as one line on stderr starting with the program's name, exit 2.
#pragma once
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

namespace playtune {

// Returns -1 when the tool should go on, otherwise the exit code.
inline int parseCommandLine(CLI::App& app, int argc, char** argv, const char* program) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "%s: %s (see --help)\n", program, e.what());
        return 2;
    }
    return -1;
}

// Runs a tool's body. An exception that gets this far (out of memory, a
// library's own failure) ends the tool like any other runtime failure: one
// line on stderr, exit 1, instead of an abort.
inline int runTool(const char* program, int (*body)(int, char**), int argc, char** argv) noexcept {
    try {
        return body(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unexpected failure\n", program);
    }
    return 1;
}

}  // namespace playtune
