// signals - what each signal means to the server on POSIX systems: INT, TERM
// and QUIT stop it, HUP reloads its configuration, USR1 reopens its log
// files; the others that would end the process by default are ignored.
#pragma once

#include <signal.h>

enum signal_meaning { SIGNAL_STOP, SIGNAL_RELOAD, SIGNAL_REOPEN_LOGS, SIGNAL_OTHER };

signal_meaning meaning_of_signal(int sig);
// The signals with a meaning (stop, reload, reopen).
void add_server_signals(sigset_t *set);
// Posts the reload or reopen request of sig; a stop is the caller's.
void post_signal_request(int sig);
// SIGPIPE and the other default-fatal signals with no meaning here.
void ignore_other_signals();
