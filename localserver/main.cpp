// The local stand-in for Quillet's service: sign-in, speech recognition (English), polish,
// terms and notices on 127.0.0.1, so the whole product runs on one machine without internet.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "server.h"

namespace {

constexpr const char* USAGE =
    "Usage: quillet-localserver [--port N] [--notices FILE] [--quiet]\n"
    "\n"
    "Serves Quillet's service interface on 127.0.0.1 (a free port unless --port is given) and "
    "prints\n"
    "its address on the first line. Sign-in endpoints: /o/oauth2/v2/auth and /token.\n";

}  // namespace

// The exit code tells what happened: 0 after the help text or a normal stop, 2 for a bad command
// line, 1 for an exception from the server.
int main(int argc, char** argv) {
    quillet::localserver::ServerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        // An option that needs a value but stands last fails the i + 1 test and falls through to
        // the unknown-option branch.
        if (arg == "--port" && i + 1 < argc) {
            const long port = std::strtol(argv[++i], nullptr, 10);
            // Checked while still a long: the cast below would turn 70000 into 4464 unnoticed.
            if (port < 0 || port > 65535) {
                std::fprintf(stderr, "quillet-localserver: bad port\n");
                return 2;
            }
            options.port = static_cast<std::uint16_t>(port);
        } else if (arg == "--notices" && i + 1 < argc) {
            options.service.notices_file = argv[++i];
        } else if (arg == "--quiet") {
            options.service.verbose = false;
        } else {
            std::fprintf(stderr, "quillet-localserver: unknown option %s\n\n%s", arg.c_str(),
                         USAGE);
            return 2;
        }
    }
    try {
        quillet::localserver::Server server(options);
        // The constructor already listens, so the printed port is the bound one, and std::endl
        // flushes the line to a pipe before run() blocks.
        std::cout << "http://127.0.0.1:" << server.port() << std::endl;
        server.run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quillet-localserver: %s\n", error.what());
        return 1;
    }
    return 0;
}
