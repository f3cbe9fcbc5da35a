// poller - readiness of many sockets at once (epoll on Linux, WSAPoll on
// Windows), for one thread that holds connections between requests.
#pragma once

#include "platform/net.h"

// Opaque: the backend owns what it points at.
struct poller;

constexpr int POLLER_READ = 1;
constexpr int POLLER_WRITE = 2;

// One ready socket: the tag it was registered with and what it is ready for
// (POLLER_READ / POLLER_WRITE; an error or the peer's end counts as both).
struct poller_event {
    socket_handle sock;
    void *tag;
    int ready;
};

// Null when the system refuses the resources.
poller *poller_create();
void poller_destroy(poller *p);
// Registers sock for events (POLLER_READ | POLLER_WRITE), or changes what a
// registered one waits for and its tag. 0, or -1 on failure.
int poller_set(poller *p, socket_handle sock, int events, void *tag);
// Forgets sock; a socket that is not registered (or no longer open) is no
// failure. Call it before the socket is closed.
int poller_remove(poller *p, socket_handle sock);
// The tag sock is registered with, or null.
void *poller_tag(const poller *p, socket_handle sock);
// Waits up to timeout_ms (-1: no limit) and fills at most max events: the
// number filled, 0 on a time-out or a wake-up, -1 on failure.
int poller_wait(poller *p, poller_event *events, int max, int timeout_ms);
// Ends the current (or next) poller_wait early; any thread may call it.
void poller_wake(poller *p);
