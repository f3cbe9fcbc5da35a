// desktop - the server in the foreground under the log window (terminal).
#include "service/desktop.h"

#include <cstdio>

#include "logging/logging.h"
#include "service/host.h"
#include "webserver/server/options.h"

// On the console (or the file it was sent to) and in the log window.
static void show_listening_address(const char *url) {
    printf("listening on %s\n", url);
    fflush(stdout);
    log_event(nullptr, 2, "listening on %s", url);
}

int run_desktop_server(int argc, char **argv) {
    websvr_listening_hook = show_listening_address;
    // Nothing is logged before the server has read its command line, whose
    // usage text must come first.
    int result = webserver_main(argc, argv);
    log_event(nullptr, 2, "%s stopped", SERVICE_NAME);
    return result;
}
