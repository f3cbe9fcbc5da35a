// signals - the server's signals and the ones it ignores.
#include "service/posix/signals.h"

#include "webserver/server/host_requests.h"

namespace {

const int stop_signals[] = {SIGINT, SIGTERM, SIGQUIT};

// Default-fatal signals a server has no use for: a stray kill -USR2 or an
// alarm must not end it. SIGPIPE: a client that goes away mid-response.
const int ignored_signals[] = {SIGPIPE, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                               SIGIO,   SIGPWR,  SIGXCPU, SIGXFSZ,   SIGSTKFLT};

} // namespace

signal_meaning meaning_of_signal(int sig) {
    for (int s : stop_signals) {
        if (s == sig) return SIGNAL_STOP;
    }
    if (sig == SIGHUP) return SIGNAL_RELOAD;
    if (sig == SIGUSR1) return SIGNAL_REOPEN_LOGS;
    return SIGNAL_OTHER;
}

void add_server_signals(sigset_t *set) {
    for (int s : stop_signals)
        sigaddset(set, s);
    sigaddset(set, SIGHUP);
    sigaddset(set, SIGUSR1);
}

void post_signal_request(int sig) {
    switch (meaning_of_signal(sig)) {
    case SIGNAL_RELOAD:
        post_host_request(HOST_REQUEST_RELOAD);
        break;
    case SIGNAL_REOPEN_LOGS:
        post_host_request(HOST_REQUEST_REOPEN_LOGS);
        break;
    default:
        break;
    }
}

void ignore_other_signals() {
    for (int s : ignored_signals)
        signal(s, SIG_IGN);
}
