// poller - readiness of many sockets at once (epoll on Linux, WSAPoll on
// Windows), for one thread that holds connections between requests.
#pragma once

#include "platform/net.h"

// Opaque: the backend owns what it points at.
struct poller;

constexpr int POLLER_READ = 1;
constexpr int POLLER_WRITE = 2;
// With READ or WRITE: the socket is reported once, then waits for nothing
// until poller_set arms it again; nothing needs removing before another
// thread closes it.
constexpr int POLLER_ONCE = 4;
// With READ, for a listener several pollers watch: a new connection wakes
// one of them rather than all (where the system can; with poller_add only).
constexpr int POLLER_EXCLUSIVE = 8;

// One ready socket, known by the tag it was registered with, and what it is
// ready for (POLLER_READ / POLLER_WRITE; an error or the peer's end counts
// as both).
struct poller_event {
    void *tag;
    int ready;
};

// Null when the system refuses the resources.
poller *poller_create();
void poller_destroy(poller *p);
// Registers a socket the poller does not know for events (POLLER_READ or
// POLLER_WRITE, with POLLER_ONCE or not). 0, or -1 on failure.
int poller_add(poller *p, socket_handle sock, int events, void *tag);
// Changes what a registered socket waits for and its tag, or arms one that
// was reported once. 0, or -1 on failure.
int poller_set(poller *p, socket_handle sock, int events, void *tag);
// Forgets an open socket (one not registered is no failure). Call it before
// the socket is closed.
int poller_remove(poller *p, socket_handle sock);
// Forgets a socket another thread has closed, if it is still registered with
// tag (its number may be back as a new socket): for backends whose set keeps
// closed sockets.
void poller_forget_closed(poller *p, socket_handle sock, void *tag);
// Waits up to timeout_ms (-1: no limit) and fills at most max events: the
// number filled, 0 on a time-out or a wake-up, -1 on failure. The loop
// thread alone calls everything but poller_wake.
int poller_wait(poller *p, poller_event *events, int max, int timeout_ms);
// Ends the current (or next) poller_wait early; any thread may call it.
void poller_wake(poller *p);
