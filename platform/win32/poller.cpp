// poller - Windows: WSAPoll over an array of the registered sockets, with a
// loopback datagram socket connected to itself as the wake-up.
#include "platform/poller.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <new>
#include <unordered_map>
#include <vector>

struct poller {
    SOCKET wake = INVALID_SOCKET;
    // fds[0] is the wake-up socket; tags[i] belongs to fds[i].
    std::vector<WSAPOLLFD> fds;
    std::vector<void *> tags;
    std::unordered_map<SOCKET, size_t> index;
};

static short poll_events_of(int events) {
    short e = 0;
    if (events & POLLER_READ) e |= POLLRDNORM;
    if (events & POLLER_WRITE) e |= POLLWRNORM;
    return e;
}

static SOCKET open_wake_socket() {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof sin;
    u_long on = 1;
    if (bind(s, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&sin), &len) != 0 ||
        connect(s, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0 ||
        ioctlsocket(s, FIONBIO, &on) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

poller *poller_create() {
    poller *p = new (std::nothrow) poller;
    if (p == nullptr) return nullptr;
    p->wake = open_wake_socket();
    if (p->wake == INVALID_SOCKET) {
        delete p;
        return nullptr;
    }
    WSAPOLLFD entry{};
    entry.fd = p->wake;
    entry.events = POLLRDNORM;
    p->fds.push_back(entry);
    p->tags.push_back(nullptr);
    return p;
}

void poller_destroy(poller *p) {
    if (p == nullptr) return;
    closesocket(p->wake);
    delete p;
}

int poller_set(poller *p, socket_handle sock, int events, void *tag) {
    SOCKET s = static_cast<SOCKET>(sock);
    auto found = p->index.find(s);
    if (found != p->index.end()) {
        p->fds[found->second].events = poll_events_of(events);
        p->fds[found->second].revents = 0;
        p->tags[found->second] = tag;
        return 0;
    }
    WSAPOLLFD entry{};
    entry.fd = s;
    entry.events = poll_events_of(events);
    p->fds.push_back(entry);
    p->tags.push_back(tag);
    p->index[s] = p->fds.size() - 1;
    return 0;
}

int poller_remove(poller *p, socket_handle sock) {
    auto found = p->index.find(static_cast<SOCKET>(sock));
    if (found == p->index.end()) return 0;
    // The last entry takes the freed place.
    size_t at = found->second;
    size_t last = p->fds.size() - 1;
    p->index.erase(found);
    if (at != last) {
        p->fds[at] = p->fds[last];
        p->tags[at] = p->tags[last];
        p->index[p->fds[at].fd] = at;
    }
    p->fds.pop_back();
    p->tags.pop_back();
    return 0;
}

void *poller_tag(const poller *p, socket_handle sock) {
    auto found = p->index.find(static_cast<SOCKET>(sock));
    return found == p->index.end() ? nullptr : p->tags[found->second];
}

int poller_wait(poller *p, poller_event *events, int max, int timeout_ms) {
    int n = WSAPoll(p->fds.data(), static_cast<ULONG>(p->fds.size()), timeout_ms);
    if (n < 0) return -1;
    int filled = 0;
    if (p->fds[0].revents != 0) {
        char drain[64];
        while (recv(p->wake, drain, sizeof drain, 0) > 0) {
        }
    }
    for (size_t i = 1; i < p->fds.size() && filled < max && n > 0; i++) {
        short e = p->fds[i].revents;
        if (e == 0) continue;
        int ready = 0;
        if (e & POLLRDNORM) ready |= POLLER_READ;
        if (e & POLLWRNORM) ready |= POLLER_WRITE;
        if (e & (POLLERR | POLLHUP | POLLNVAL)) ready |= POLLER_READ | POLLER_WRITE;
        events[filled].sock = static_cast<socket_handle>(p->fds[i].fd);
        events[filled].tag = p->tags[i];
        events[filled].ready = ready;
        filled++;
    }
    return filled;
}

void poller_wake(poller *p) {
    char one = 1;
    send(p->wake, &one, 1, 0);
}
