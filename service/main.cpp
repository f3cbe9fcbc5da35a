// main - program entry of crvnwebserver: picks the run mode from the switches.
#include <vector>

#include "service/backend.h"
#include "service/host.h"
#include "webserver/options.h"

int main(int argc, char **argv) {
    switch (choose_action(argc, argv)) {
    case ACTION_SERVICE:
        return host_service_mode(argc, argv);
    case ACTION_INSTALL:
        return service_install();
    case ACTION_START:
        return service_start();
    case ACTION_STOP:
        return service_stop();
    case ACTION_UNINSTALL:
        return service_uninstall();
    case ACTION_VERSION:
        host_show_message(VERSION_TEXT, MESSAGE_INFORMATION);
        return 1;
    case ACTION_USAGE:
        host_show_message(USAGE_TEXT, MESSAGE_WARNING);
        return 1;
    case ACTION_SERVER:
        host_attach_console();
        return webserver_main(argc, argv);
    case ACTION_DESKTOP:
        break;
    }
    // The server sees only its own options, so that a lone "-desktop" runs it
    // with the configuration beside the program.
    std::vector<char *> server_args(argc + 1);
    int n = desktop_server_args(argc, argv, server_args.data());
    return host_desktop_mode(n, server_args.data());
}
