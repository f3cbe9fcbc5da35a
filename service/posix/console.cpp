// console - the foreground server's signals: INT, TERM and QUIT stop it, HUP
// and USR1 post a reload and a reopening of the logs.
#include "service/console.h"

#include <string.h>

#include "service/posix/signals.h"
#include "webserver/server/engine.h"

static void on_signal(int sig) {
    if (meaning_of_signal(sig) == SIGNAL_STOP)
        engine_request_stop();
    else
        post_signal_request(sig);
}

void install_console_stop_handler() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigset_t handled;
    sigemptyset(&handled);
    add_server_signals(&handled);
    for (int sig = 1; sig < NSIG; sig++) {
        if (sigismember(&handled, sig) == 1) sigaction(sig, &action, nullptr);
    }
    ignore_other_signals();
}
