// console - SIGINT and SIGTERM stop the foreground server.
#include "service/console.h"

#include <signal.h>
#include <string.h>

#include "webserver/engine.h"

static void request_stop(int) {
    engine_request_stop();
}

void install_console_stop_handler() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A client that goes away mid-response must not end the process.
    signal(SIGPIPE, SIG_IGN);
}
