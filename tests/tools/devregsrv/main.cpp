// devregsrv - runs the development registry server on a loopback port until
// killed. Usage: devregsrv [-port N] [-ipv6] [-version V]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/tools/devregsrv/devregsrv.h"

// Any unknown argument, or -port or -version with no value after it, prints the usage and returns
// 2; a failed listen returns 1.
int main(int argc, char **argv) {
    int port = 0, family = 4;
    long version = 20060412;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-port") == 0 && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "-ipv6") == 0)
            family = 6;
        else if (std::strcmp(argv[i], "-version") == 0 && i + 1 < argc)
            version = std::atol(argv[++i]);
        else {
            std::fprintf(stderr, "usage: devregsrv [-port N] [-ipv6] [-version V]\n");
            return 2;
        }
    }
    devreg_server *server = devreg_start(family, port, version);
    if (server == nullptr) {
        std::fprintf(stderr, "devregsrv: cannot listen on port %d\n", port);
        return 1;
    }
    // Prints the real port (useful with port 0) and flushes it at once, so a process reading this
    // output through a pipe gets it without waiting.
    std::printf("devregsrv listening on port %d\n", devreg_port(server));
    std::fflush(stdout);
    // The server runs on its own thread; the main thread only sleeps, so the process ends only
    // when killed.
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}
