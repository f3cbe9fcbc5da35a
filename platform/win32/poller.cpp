// poller - Windows: WSAPoll over an array of the registered sockets, with a
// loopback datagram socket connected to itself as the wake-up. A socket
// armed once leaves the array when it is reported.
#include "platform/poller.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <new>
#include <unordered_map>
#include <vector>

// Parallel arrays share one position per socket. fds, tags and once are grown, overwritten and
// shrunk together by poller_create, poller_set and remove_at. The index map gives each registered
// socket's position, so set and remove need no scan.
struct poller {
    SOCKET wake = INVALID_SOCKET;
    // fds[0] is the wake-up socket; tags[i] and once[i] belong to fds[i].
    std::vector<WSAPOLLFD> fds;
    std::vector<void *> tags;
    std::vector<bool> once;
    // Holds the registered sockets but not the wake-up socket. That socket sits at position 0 and
    // is never entered here, so no lookup can remove it.
    std::unordered_map<SOCKET, size_t> index;
};

// Only the read and write bits become poll flags. POLLER_ONCE is kept in the once array instead,
// and any other bit is dropped.
static short poll_events_of(int events) {
    short e = 0;
    if (events & POLLER_READ) e |= POLLRDNORM;
    if (events & POLLER_WRITE) e |= POLLWRNORM;
    return e;
}

static SOCKET open_wake_socket() {
    // Binding with port 0 lets the system pick a port, and getsockname reads it back. connect then
    // aims the socket at itself, so each byte poller_wake sends lands in its own receive queue.
    // Non-blocking mode lets poller_wait drain that queue without stalling.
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

// If the wake-up socket cannot be opened, the half-built poller is freed and nullptr is returned.
// Otherwise the wake-up entry takes position 0, with no tag and never armed once.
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
    p->once.push_back(false);
    return p;
}

void poller_destroy(poller *p) {
    if (p == nullptr) return;
    closesocket(p->wake);
    delete p;
}

// A socket already registered is re-armed in place, replacing its events, tag and once flag. A new
// socket is appended at the end. Pending revents are cleared, and the result is 0 in every case.
int poller_set(poller *p, socket_handle sock, int events, void *tag) {
    SOCKET s = static_cast<SOCKET>(sock);
    auto found = p->index.find(s);
    size_t at;
    if (found != p->index.end()) {
        at = found->second;
    } else {
        at = p->fds.size();
        p->fds.push_back(WSAPOLLFD{});
        p->tags.push_back(nullptr);
        p->once.push_back(false);
        p->index[s] = at;
    }
    p->fds[at].fd = s;
    p->fds[at].events = poll_events_of(events);
    p->fds[at].revents = 0;
    p->tags[at] = tag;
    p->once[at] = (events & POLLER_ONCE) != 0;
    return 0;
}

int poller_add(poller *p, socket_handle sock, int events, void *tag) {
    return poller_set(p, sock, events, tag);
}

static void remove_at(poller *p, size_t at) {
    // The last entry takes the freed place.
    size_t last = p->fds.size() - 1;
    // Example: with fds holding wake, A, B, C, removing A at 1 copies C into position 1, points
    // C's index at 1 and pops the tail, leaving wake, C, B. The removed socket's index entry is
    // erased before the move, so no stale entry is left when at is already the last position.
    p->index.erase(p->fds[at].fd);
    if (at != last) {
        p->fds[at] = p->fds[last];
        p->tags[at] = p->tags[last];
        p->once[at] = p->once[last];
        p->index[p->fds[at].fd] = at;
    }
    p->fds.pop_back();
    p->tags.pop_back();
    p->once.pop_back();
}

int poller_remove(poller *p, socket_handle sock) {
    auto found = p->index.find(static_cast<SOCKET>(sock));
    if (found != p->index.end()) remove_at(p, found->second);
    return 0;
}

// The tag must match, so a registration made under another tag for the same socket value is left
// in place.
void poller_forget_closed(poller *p, socket_handle sock, void *tag) {
    auto found = p->index.find(static_cast<SOCKET>(sock));
    if (found != p->index.end() && p->tags[found->second] == tag) remove_at(p, found->second);
}

int poller_wait(poller *p, poller_event *events, int max, int timeout_ms) {
    int n = WSAPoll(p->fds.data(), static_cast<ULONG>(p->fds.size()), timeout_ms);
    // A WSAPoll failure gives -1, and a timeout gives 0 events. Bytes on the wake-up socket are
    // drained below and are never reported as an event.
    if (n < 0) return -1;
    int filled = 0;
    if (p->fds[0].revents != 0) {
        char drain[64];
        while (recv(p->wake, drain, sizeof drain, 0) > 0) {
        }
    }
    // Backwards, so that an entry armed once can leave in place.
    for (size_t i = p->fds.size(); i-- > 1 && filled < max && n > 0;) {
        // Walking backwards means any entry remove_at moves in comes from a position already
        // visited. So no entry is skipped or reported twice, and at most max events are filled.
        short e = p->fds[i].revents;
        if (e == 0) continue;
        int ready = 0;
        if (e & POLLRDNORM) ready |= POLLER_READ;
        if (e & POLLWRNORM) ready |= POLLER_WRITE;
        // Error, hang-up and invalid-socket conditions mark both directions ready, so whichever
        // call the owner makes next meets the failure.
        if (e & (POLLERR | POLLHUP | POLLNVAL)) ready |= POLLER_READ | POLLER_WRITE;
        events[filled].tag = p->tags[i];
        events[filled].ready = ready;
        filled++;
        p->fds[i].revents = 0;
        if (p->once[i]) remove_at(p, i);
    }
    return filled;
}

void poller_wake(poller *p) {
    char one = 1;
    send(p->wake, &one, 1, 0);
}
