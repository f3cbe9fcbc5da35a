// poller - Linux: one epoll instance, level-triggered, and an eventfd that
// wakes the waiting thread.
#include "platform/poller.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <new>
#include <vector>

struct poller {
    int epoll_fd = -1;
    int wake_fd = -1;
    // The tag of each registered descriptor, by descriptor number.
    std::vector<void *> tags;
    std::vector<bool> registered;
};

static uint32_t epoll_events_of(int events) {
    uint32_t e = 0;
    if (events & POLLER_READ) e |= EPOLLIN | EPOLLRDHUP;
    if (events & POLLER_WRITE) e |= EPOLLOUT;
    return e;
}

poller *poller_create() {
    poller *p = new (std::nothrow) poller;
    if (p == nullptr) return nullptr;
    p->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    p->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = p->wake_fd;
    if (p->epoll_fd < 0 || p->wake_fd < 0 ||
        epoll_ctl(p->epoll_fd, EPOLL_CTL_ADD, p->wake_fd, &ev) != 0) {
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

int poller_set(poller *p, socket_handle sock, int events, void *tag) {
    int fd = static_cast<int>(sock);
    if (fd < 0) return -1;
    size_t slot = static_cast<size_t>(fd);
    if (slot >= p->tags.size()) {
        p->tags.resize(slot + 1, nullptr);
        p->registered.resize(slot + 1, false);
    }
    epoll_event ev{};
    ev.events = epoll_events_of(events);
    ev.data.fd = fd;
    // A descriptor closed without being removed has left the epoll set on
    // its own, and its number may be back as a new socket: either way the
    // other operation is the one that applies.
    int op = p->registered[slot] ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(p->epoll_fd, op, fd, &ev) != 0) {
        int other = op == EPOLL_CTL_MOD ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
        if ((errno != ENOENT && errno != EEXIST) || epoll_ctl(p->epoll_fd, other, fd, &ev) != 0) {
            return -1;
        }
    }
    p->tags[slot] = tag;
    p->registered[slot] = true;
    return 0;
}

int poller_remove(poller *p, socket_handle sock) {
    int fd = static_cast<int>(sock);
    if (fd < 0) return 0;
    size_t slot = static_cast<size_t>(fd);
    if (slot < p->tags.size()) {
        p->tags[slot] = nullptr;
        p->registered[slot] = false;
    }
    epoll_event ev{};
    epoll_ctl(p->epoll_fd, EPOLL_CTL_DEL, fd, &ev);
    return 0;
}

void *poller_tag(const poller *p, socket_handle sock) {
    size_t slot = static_cast<size_t>(sock);
    return sock >= 0 && slot < p->tags.size() ? p->tags[slot] : nullptr;
}

int poller_wait(poller *p, poller_event *events, int max, int timeout_ms) {
    constexpr int BATCH = 256;
    epoll_event got[BATCH];
    int n = epoll_wait(p->epoll_fd, got, max < BATCH ? max : BATCH, timeout_ms);
    if (n < 0) return errno == EINTR ? 0 : -1;
    int filled = 0;
    for (int i = 0; i < n; i++) {
        int fd = got[i].data.fd;
        if (fd == p->wake_fd) {
            uint64_t count;
            while (read(p->wake_fd, &count, sizeof count) > 0) {
            }
            continue;
        }
        uint32_t e = got[i].events;
        int ready = 0;
        if (e & (EPOLLIN | EPOLLRDHUP)) ready |= POLLER_READ;
        if (e & EPOLLOUT) ready |= POLLER_WRITE;
        if (e & (EPOLLERR | EPOLLHUP)) ready |= POLLER_READ | POLLER_WRITE;
        events[filled].sock = fd;
        events[filled].tag = poller_tag(p, fd);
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
