// main - program entry of crvnwebserver: picks the run mode from the switches.
#include <cstdio>
#include <cstring>
#include <vector>

#include "service/console.h"
#include "webserver/options.h"

static const char DESKTOP_SWITCH[] = "-desktop";

static bool has_switch(int argc, char **argv, const char *name) {
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], name) == 0) {
            return true;
        }
    }
    return false;
}

// The server in the foreground: the switch is taken out so that the server
// sees only its own options (and reads the configuration beside the program).
static int run_desktop(int argc, char **argv) {
    std::vector<char *> server_args;
    for (int i = 0; i < argc; i++) {
        if (i == 0 || strcmp(argv[i], DESKTOP_SWITCH) != 0) {
            server_args.push_back(argv[i]);
        }
    }
    server_args.push_back(nullptr);
    install_console_stop_handler();
    return webserver_main(static_cast<int>(server_args.size()) - 1, server_args.data());
}

int main(int argc, char **argv) {
    // Password-file editing needs no host around it.
    if (argc > 1 && strncmp(argv[1], "-A", 2) == 0) {
        return webserver_main(argc, argv);
    }
    if (has_switch(argc, argv, DESKTOP_SWITCH)) {
        return run_desktop(argc, argv);
    }
    fprintf(stderr, "usage: %s -desktop [-option value ...] [config_file]\n", argv[0]);
    return 1;
}
