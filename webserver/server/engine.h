// engine - how the front ends run the server: start it from its command line,
// ask it to stop, wait for it to end.
#pragma once

#include "webserver/websvr.h"

// Creates the server, reads its configuration (file, then command line) and
// opens its listeners. 0 with *out set once it listens; otherwise the process
// exit status (non-zero) with the reason on standard error and in the error
// log, and nothing left running.
int engine_start(int argc, char **argv, websvr_context **out);

// Asks a started (or starting) server to stop. One atomic store: safe in a
// signal handler and from any thread. A request made before the start is
// kept, so that engine_wait returns at once.
void engine_request_stop();
bool engine_stop_requested();
// Forgets an earlier stop request (a host that runs the server again).
void engine_clear_stop();

// Waits until a stop is requested, then stops the server and frees it;
// meanwhile acts on the host's reload and log requests (host_requests.h),
// reading argv (the server's command line) again for a reload. Returns the
// process exit status (0).
int engine_wait(websvr_context *ctx, char **argv);
