// switches - the program's switch loop, usage and version texts.
#include <cstring>

#include "platform/strings.h"
#include "service/host.h"

const char USAGE_TEXT[] = "Usage: crvnwebserver [options]\n\nOptions:\n"
                          "\t-install\t- Install the webserver.\n"
                          "\t-start\t- Start the webserver.\n"
                          "\t-stop\t- Stop the webserver.\n"
                          "\t-uninstall\t- Uninstall the webserver.\n"
                          "\t-desktop\t- Run as a desktop application - (for debugging only).\n";

// The product's version, then the server's own version text (the one the
// configuration page shows, WEBSERVER_VERSION).
const char VERSION_TEXT[] = "Corvane WebServer\nVersion " CRVN_PRODUCT_VERSION
                            " (server 1.0.1.2)\n\n"
                            "Copyright (c) the Corvane developers";

namespace {

const char DESKTOP_SWITCH[] = "-desktop";

struct switch_row {
    const char *name;
    host_action action;
};
const switch_row switches[] = {
    {"-version", ACTION_VERSION},     {"--version", ACTION_VERSION}, {"-V", ACTION_VERSION},
    {"-install", ACTION_INSTALL},     {"-start", ACTION_START},      {"-stop", ACTION_STOP},
    {"-uninstall", ACTION_UNINSTALL},
};

// The configuration check, as its first argument; "-t" as other servers spell it.
bool is_check(const char *arg) {
    return compare_nocase(arg, "-check") == 0 || strcmp(arg, "-t") == 0;
}

bool is_desktop(const char *arg) {
    return compare_nocase(arg, DESKTOP_SWITCH) == 0;
}

} // namespace

host_action choose_action(int argc, char **argv, const char **unknown) {
    if (unknown != nullptr) *unknown = nullptr;
    if (argc < 2) return ACTION_SERVICE;
    if (is_check(argv[1])) return ACTION_CHECK;
    // The server's own command line: its help and the password-file mode.
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0))
        return ACTION_SERVER;
    if (strncmp(argv[1], "-A", 2) == 0) return ACTION_SERVER;

    bool desktop_seen = false;
    for (int i = 1; i < argc; i++) {
        if (is_desktop(argv[i])) {
            desktop_seen = true;
            continue;
        }
        for (const switch_row &row : switches) {
            if (compare_nocase(argv[i], row.name) == 0) return row.action;
        }
        if (!desktop_seen) {
            if (unknown != nullptr) *unknown = argv[i];
            return ACTION_USAGE;
        }
        // Server options follow the desktop switch.
        return ACTION_DESKTOP;
    }
    return ACTION_DESKTOP;
}

int desktop_server_args(int argc, char **argv, char **out) {
    int n = 0;
    for (int i = 0; i < argc; i++) {
        if (i == 0 || !is_desktop(argv[i])) out[n++] = argv[i];
    }
    out[n] = nullptr;
    return n;
}

int check_server_args(int argc, char **argv, char **out) {
    // "-check my.conf -ports 81" as well as the server's own order, options
    // first: the file name goes last.
    int n = 0;
    out[n++] = argv[0];
    const char *file = nullptr;
    int i = 2;
    if (i < argc && argv[i][0] != '-') file = argv[i++];
    for (; i < argc; i++)
        out[n++] = argv[i];
    if (file != nullptr) out[n++] = const_cast<char *>(file);
    out[n] = nullptr;
    return n;
}
