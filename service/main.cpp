// main - program entry of crvnwebserver: picks the run mode from the switches.
#include <string>
#include <vector>

#include "service/backend.h"
#include "service/host.h"
#include "webserver/config/config_file.h"
#include "webserver/server/options.h"

// The usage, after the argument that was not understood.
static void show_usage(const char *unknown) {
    std::string text;
    if (unknown != nullptr) text = std::string("unknown option ") + unknown + "\n\n";
    text += USAGE_TEXT;
    host_show_message(text.c_str(), MESSAGE_WARNING);
}

int main(int argc, char **argv) {
    const char *unknown = nullptr;
    switch (choose_action(argc, argv, &unknown)) {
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
        show_usage(unknown);
        return 1;
    case ACTION_CHECK: {
        host_attach_console();
        std::vector<char *> server_args(argc);
        int n = check_server_args(argc, argv, server_args.data());
        return webserver_check(n, server_args.data());
    }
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
