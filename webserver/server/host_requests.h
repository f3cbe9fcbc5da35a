// host_requests - what the service host asks of a running server besides a
// stop: reading its configuration again, reopening its log files. Posted
// from signal handlers and service control handlers, taken by the thread
// that runs the server.
#pragma once

enum {
    HOST_REQUEST_RELOAD = 1,      // read the file and the command line again
    HOST_REQUEST_REOPEN_LOGS = 2, // open the log files anew by their names
};

// Adds a request; safe in a signal handler (one lock-free atomic).
void post_host_request(int request);
// The requests posted since the last call (a bit set), now cleared.
int take_host_requests();
