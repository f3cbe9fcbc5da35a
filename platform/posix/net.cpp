// net - BSD sockets, close-on-exec, waited on with poll.
#include "platform/net.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int net_startup() {
    return 0;
}

void net_cleanup() {}

// Every function here treats the handle as a plain file descriptor.
static int fd_of(socket_handle s) {
    return static_cast<int>(s);
}

socket_handle net_tcp_socket(uint16_t family) {
    // Any family other than ADDRESS_FAMILY_IPV6 opens an IPv4 socket.
    int domain = family == ADDRESS_FAMILY_IPV6 ? AF_INET6 : AF_INET;
    // SOCK_CLOEXEC sets close-on-exec in the same call, so spawned children never inherit the
    // socket.
    int fd = socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? INVALID_SOCKET_HANDLE : fd;
}

int net_set_reuse_address(socket_handle s) {
    int on = 1;
    return setsockopt(fd_of(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : -1;
}

int net_set_ipv6_only(socket_handle s) {
    int on = 1;
    return setsockopt(fd_of(s), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0 ? 0 : -1;
}

int net_bind(socket_handle s, const usa *address) {
    // The family is read through the sin view of the usa before choosing a layout. Port and
    // address are copied unchanged, so they must already be in network byte order.
    if (address->sin.family == ADDRESS_FAMILY_IPV6) {
        sockaddr_in6 sin6;
        // Zeroing first clears flowinfo and any padding that is not assigned below.
        memset(&sin6, 0, sizeof sin6);
        sin6.sin6_family = AF_INET6;
        sin6.sin6_port = address->sin6.port;
        memcpy(&sin6.sin6_addr, address->sin6.addr, sizeof sin6.sin6_addr);
        sin6.sin6_scope_id = address->sin6.scope_id;
        return bind(fd_of(s), reinterpret_cast<sockaddr *>(&sin6), sizeof sin6) == 0 ? 0 : -1;
    }
    sockaddr_in sin;
    // Zeroing clears sin_zero, which bind expects to be empty.
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_port = address->sin.port;
    sin.sin_addr.s_addr = address->sin.addr;
    return bind(fd_of(s), reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0 ? 0 : -1;
}

int net_listen(socket_handle s, int backlog) {
    return listen(fd_of(s), backlog) == 0 ? 0 : -1;
}

int net_defer_accept(socket_handle s, int timeout_seconds) {
#ifdef TCP_DEFER_ACCEPT
    // With TCP_DEFER_ACCEPT, accept wakes only once the client has sent data or the given number
    // of seconds has passed.
    return setsockopt(fd_of(s), IPPROTO_TCP, TCP_DEFER_ACCEPT, &timeout_seconds,
                      sizeof timeout_seconds) == 0
               ? 0
               : -1;
#else
    (void)s;
    (void)timeout_seconds;
    // Where the option does not exist, the call fails and the listener keeps its normal accept
    // behaviour.
    return -1;
#endif
}

socket_handle net_accept(socket_handle s, usa *peer) {
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    memset(&ss, 0, sizeof ss);
    // accept4 sets close-on-exec atomically with the accept.
    int fd = accept4(fd_of(s), reinterpret_cast<sockaddr *>(&ss), &len, SOCK_CLOEXEC);
    if (fd < 0) return INVALID_SOCKET_HANDLE;
    if (peer != nullptr) {
        // The whole peer is cleared so union bytes outside the filled view are zero, and len
        // records which view was filled.
        memset(peer, 0, sizeof *peer);
        if (ss.ss_family == AF_INET6) {
            const sockaddr_in6 *sin6 = reinterpret_cast<const sockaddr_in6 *>(&ss);
            peer->len = static_cast<int32_t>(sizeof(ipv6_sockaddr));
            peer->sin6.family = ADDRESS_FAMILY_IPV6;
            peer->sin6.port = sin6->sin6_port;
            peer->sin6.flowinfo = sin6->sin6_flowinfo;
            memcpy(peer->sin6.addr, &sin6->sin6_addr, sizeof peer->sin6.addr);
            peer->sin6.scope_id = sin6->sin6_scope_id;
        } else {
            const sockaddr_in *sin = reinterpret_cast<const sockaddr_in *>(&ss);
            peer->len = static_cast<int32_t>(sizeof(ipv4_sockaddr));
            peer->sin.family = ADDRESS_FAMILY_IPV4;
            peer->sin.port = sin->sin_port;
            peer->sin.addr = sin->sin_addr.s_addr;
        }
    }
    return fd;
}

int net_close(socket_handle s) {
    return close(fd_of(s)) == 0 ? 0 : -1;
}

int net_close_abort(socket_handle s) {
    // Linger on with a zero timeout makes close discard unsent data and reset the connection. The
    // setsockopt result is ignored, so the close happens either way.
    linger off{1, 0};
    setsockopt(fd_of(s), SOL_SOCKET, SO_LINGER, &off, sizeof off);
    return net_close(s);
}

int net_close_listener(socket_handle s) {
    // A thread in poll() holds the socket open past close(); shutting the
    // listener down first leaves the listening state at once and wakes it.
    shutdown(fd_of(s), SHUT_RDWR);
    return net_close(s);
}

int net_shutdown_send(socket_handle s) {
    return shutdown(fd_of(s), SHUT_WR) == 0 ? 0 : -1;
}

int net_shutdown_both(socket_handle s) {
    return shutdown(fd_of(s), SHUT_RDWR) == 0 ? 0 : -1;
}

int net_set_no_delay(socket_handle s) {
    int on = 1;
    return setsockopt(fd_of(s), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 ? 0 : -1;
}

int set_non_blocking(socket_handle s) {
    // Read-modify-write keeps the other status flags while adding O_NONBLOCK.
    int flags = fcntl(fd_of(s), F_GETFL, 0);
    if (flags < 0) return -1;
    return fcntl(fd_of(s), F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
}

int net_recv(socket_handle s, void *buffer, int size) {
    // recv's result passes through unchanged: 0 at orderly shutdown, -1 with errno on failure.
    return static_cast<int>(recv(fd_of(s), buffer, static_cast<size_t>(size), 0));
}

int net_send(socket_handle s, const void *data, int size) {
    // A peer that went away must give an error, not SIGPIPE.
    return static_cast<int>(send(fd_of(s), data, static_cast<size_t>(size), MSG_NOSIGNAL));
}

int net_send_nowait(socket_handle s, const void *data, int size) {
    ssize_t n = send(fd_of(s), data, static_cast<size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    // Only EAGAIN or EWOULDBLOCK become NET_WOULD_BLOCK, so callers can tell a full buffer from a
    // broken connection.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? NET_WOULD_BLOCK : -1;
    return static_cast<int>(n);
}

int net_recv_nowait(socket_handle s, void *buffer, int size) {
    ssize_t n = recv(fd_of(s), buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? NET_WOULD_BLOCK : -1;
    return static_cast<int>(n);
}

int net_recv_available(socket_handle s, void *buffer, int size) {
    // This is the same non-blocking read under another name.
    return net_recv_nowait(s, buffer, size);
}

int net_recv_wait(socket_handle s, void *buffer, int size, int timeout_seconds) {
    // Data is usually there already: poll only when the read would block.
    int n = net_recv_nowait(s, buffer, size);
    if (n != NET_WOULD_BLOCK) return n;
    pollfd fd{fd_of(s), POLLIN, 0};
    // The timeout is in seconds; 5 becomes 5000 ms. A timeout or poll failure both return -1, and
    // readiness is followed by a plain recv.
    if (poll(&fd, 1, timeout_seconds * 1000) <= 0) return -1;
    return net_recv(s, buffer, size);
}

int net_wait_readable_ms(socket_handle s, int timeout_ms) {
    pollfd fd{fd_of(s), POLLIN, 0};
    int n = poll(&fd, 1, timeout_ms);
    // An interrupted wait counts as a timeout (0), so the caller simply waits again.
    if (n < 0) return errno == EINTR ? 0 : -1;
    return n > 0 ? 1 : 0;
}

int net_select_readable(const socket_handle *sockets, int count, int timeout_seconds, int *ready) {
    if (count <= 0) {
        // Nothing to watch yet: still take the time, so callers do not spin.
        poll(nullptr, 0, timeout_seconds * 1000);
        return 0;
    }
    // The pollfd array is on the heap because count has no fixed bound.
    pollfd *fds = static_cast<pollfd *>(calloc(static_cast<size_t>(count), sizeof(pollfd)));
    if (fds == nullptr) return -1;
    for (int i = 0; i < count; i++) {
        fds[i].fd = fd_of(sockets[i]);
        fds[i].events = POLLIN;
        // Every ready slot is cleared first, so it is defined even after a timeout or error.
        ready[i] = 0;
    }
    int n = poll(fds, static_cast<nfds_t>(count), timeout_seconds * 1000);
    int found = 0;
    if (n > 0) {
        for (int i = 0; i < count; i++) {
            // An error or hang-up counts as readable, so the caller's next recv reports what
            // happened.
            if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) {
                ready[i] = 1;
                found++;
            }
        }
    }
    free(fds);
    // As in net_wait_readable_ms, EINTR returns 0 ready sockets rather than failure.
    if (n < 0) return errno == EINTR ? 0 : -1;
    return found;
}

int net_wait_writable(socket_handle s, int timeout_seconds) {
    // Results: 1 when writable, 0 when only urgent data, error or hang-up was reported, -1 on
    // timeout or poll failure.
    pollfd fd{fd_of(s), POLLOUT | POLLPRI, 0};
    int n = poll(&fd, 1, timeout_seconds * 1000);
    if (n <= 0) return -1;
    if (fd.revents & POLLOUT) return 1;
    if (fd.revents & (POLLPRI | POLLERR | POLLHUP)) return 0;
    return -1;
}

int net_send_buffer_size(socket_handle s) {
    int size = 0;
    socklen_t len = sizeof size;
    // The kernel's current send buffer size is returned, or -1 if it cannot be read.
    if (getsockopt(fd_of(s), SOL_SOCKET, SO_SNDBUF, &size, &len) != 0) return -1;
    return size;
}
