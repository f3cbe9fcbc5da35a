// poller - Linux: one epoll instance, level-triggered (or one-shot), and an
// eventfd that wakes the waiting thread. The kernel drops a closed socket
// from the set by itself, so nothing is kept here per socket.
#include "platform/poller.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <new>

// Both descriptors belong to the poller and are closed by poller_destroy; -1 marks one not yet
// opened.
struct poller {
    int epoll_fd = -1;
    int wake_fd = -1;
};

static uint32_t epoll_events_of(int events) {
    uint32_t e = 0;
    // Exclusive returns early and drops every other flag: only readability, with EPOLLEXCLUSIVE
    // waking one of several pollers that share the socket.
    if (events & POLLER_EXCLUSIVE) return EPOLLIN | EPOLLEXCLUSIVE;
    // EPOLLRDHUP makes a peer's shutdown of its sending side show up as readable.
    if (events & POLLER_READ) e |= EPOLLIN | EPOLLRDHUP;
    if (events & POLLER_WRITE) e |= EPOLLOUT;
    if (events & POLLER_ONCE) e |= EPOLLONESHOT;
    return e;
}

poller *poller_create() {
    poller *p = new (std::nothrow) poller;
    if (p == nullptr) return nullptr;
    p->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    // The eventfd is non-blocking so draining it in poller_wait stops once it is empty.
    p->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = p; // the wake-up's tag is the poller itself
    if (p->epoll_fd < 0 || p->wake_fd < 0 ||
        epoll_ctl(p->epoll_fd, EPOLL_CTL_ADD, p->wake_fd, &ev) != 0) {
        // poller_destroy copes with a half-built poller because it skips descriptors still at -1.
        poller_destroy(p);
        return nullptr;
    }
    return p;
}

void poller_destroy(poller *p) {
    if (p == nullptr) return;
    if (p->epoll_fd >= 0) close(p->epoll_fd);
    if (p->wake_fd >= 0) close(p->wake_fd);
    delete p;
}

static int control(poller *p, int op, socket_handle sock, int events, void *tag) {
    epoll_event ev{};
    ev.events = epoll_events_of(events);
    ev.data.ptr = tag;
    return epoll_ctl(p->epoll_fd, op, static_cast<int>(sock), &ev);
}

int poller_add(poller *p, socket_handle sock, int events, void *tag) {
    if (control(p, EPOLL_CTL_ADD, sock, events, tag) == 0) return 0;
    // A kernel without exclusive wake-ups wakes every watcher.
    if ((events & POLLER_EXCLUSIVE) != 0 && errno == EINVAL)
        return poller_add(p, sock, events & ~POLLER_EXCLUSIVE, tag);
    // A socket that is already registered gets its events and tag replaced instead.
    return errno == EEXIST && control(p, EPOLL_CTL_MOD, sock, events, tag) == 0 ? 0 : -1;
}

int poller_set(poller *p, socket_handle sock, int events, void *tag) {
    if (control(p, EPOLL_CTL_MOD, sock, events, tag) == 0) return 0;
    // A socket that is not yet registered is added, so poller_set works either way.
    return errno == ENOENT && control(p, EPOLL_CTL_ADD, sock, events, tag) == 0 ? 0 : -1;
}

int poller_remove(poller *p, socket_handle sock) {
    epoll_event ev{};
    // The result is ignored and 0 is always returned, so removing an unregistered socket is not an
    // error.
    epoll_ctl(p->epoll_fd, EPOLL_CTL_DEL, static_cast<int>(sock), &ev);
    return 0;
}

void poller_forget_closed(poller *, socket_handle, void *) {}

int poller_wait(poller *p, poller_event *events, int max, int timeout_ms) {
    constexpr int BATCH = 256;
    epoll_event got[BATCH];
    // At most 256 events are taken per call because they must fit the stack array.
    int n = epoll_wait(p->epoll_fd, got, max < BATCH ? max : BATCH, timeout_ms);
    // An interrupted wait returns 0 events, not failure.
    if (n < 0) return errno == EINTR ? 0 : -1;
    int filled = 0;
    for (int i = 0; i < n; i++) {
        // Wake-ups are drained and never reported, so the result can be less than n and may be 0.
        if (got[i].data.ptr == p) {
            uint64_t count;
            while (read(p->wake_fd, &count, sizeof count) > 0) {
            }
            continue;
        }
        uint32_t e = got[i].events;
        int ready = 0;
        if (e & (EPOLLIN | EPOLLRDHUP)) ready |= POLLER_READ;
        if (e & EPOLLOUT) ready |= POLLER_WRITE;
        // An error or hang-up is reported as both readable and writable, so either handler sees
        // it.
        if (e & (EPOLLERR | EPOLLHUP)) ready |= POLLER_READ | POLLER_WRITE;
        events[filled].tag = got[i].data.ptr;
        events[filled].ready = ready;
        filled++;
    }
    return filled;
}

void poller_wake(poller *p) {
    uint64_t one = 1;
    // A full counter means a wake-up is already pending.
    ssize_t written = write(p->wake_fd, &one, sizeof one);
    (void)written;
}
