// net - Windows Sockets 2.2; select over sets of at most 64 sockets.
#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string.h>

static SOCKET sock_of(socket_handle s) {
    return static_cast<SOCKET>(s);
}

// WSAStartup is reference-counted, so each successful call needs a matching net_cleanup.
int net_startup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0 ? 0 : -1;
}

void net_cleanup() {
    WSACleanup();
}

socket_handle net_tcp_socket(uint16_t family) {
    // Any family other than ADDRESS_FAMILY_IPV6 gets an IPv4 socket.
    SOCKET s = socket(family == ADDRESS_FAMILY_IPV6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return s == INVALID_SOCKET ? INVALID_SOCKET_HANDLE : static_cast<socket_handle>(s);
}

static int turn_on(socket_handle s, int level, int option) {
    BOOL on = TRUE;
    // The option value is a BOOL set to TRUE; returns 0 or -1.
    return setsockopt(sock_of(s), level, option, reinterpret_cast<const char *>(&on), sizeof on) == 0
               ? 0
               : -1;
}

int net_set_reuse_address(socket_handle s) {
    return turn_on(s, SOL_SOCKET, SO_REUSEADDR);
}

int net_set_ipv6_only(socket_handle s) {
    // On by default on Windows; set so that it never depends on that.
    return turn_on(s, IPPROTO_IPV6, IPV6_V6ONLY);
}

int net_bind(socket_handle s, const usa *address) {
    // Any family other than IPv6 is bound as IPv4.
    if (address->sin.family == ADDRESS_FAMILY_IPV6) {
        sockaddr_in6 sin6;
        memset(&sin6, 0, sizeof sin6);
        sin6.sin6_family = AF_INET6;
        // Ports and addresses are copied without htons or htonl, so usa must already hold them in
        // network byte order.
        sin6.sin6_port = address->sin6.port;
        memcpy(&sin6.sin6_addr, address->sin6.addr, sizeof sin6.sin6_addr);
        sin6.sin6_scope_id = address->sin6.scope_id;
        return bind(sock_of(s), reinterpret_cast<sockaddr *>(&sin6), sizeof sin6) == 0 ? 0 : -1;
    }
    sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_port = address->sin.port;
    sin.sin_addr.s_addr = address->sin.addr;
    return bind(sock_of(s), reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0 ? 0 : -1;
}

int net_listen(socket_handle s, int backlog) {
    return listen(sock_of(s), backlog) == 0 ? 0 : -1;
}

// Winsock's nearest counterpart (AcceptEx with a receive buffer) needs
// overlapped I/O, which the select loop does not use: plain accept.
int net_defer_accept(socket_handle, int) {
    return -1;
}

socket_handle net_accept(socket_handle s, usa *peer) {
    sockaddr_storage ss;
    int len = sizeof ss;
    memset(&ss, 0, sizeof ss);
    // ss is large enough for either family, and len tells accept how much room it has.
    SOCKET c = accept(sock_of(s), reinterpret_cast<sockaddr *>(&ss), &len);
    if (c == INVALID_SOCKET) return INVALID_SOCKET_HANDLE;
    // An accepted socket inherits the listener's non-blocking mode here.
    u_long off = 0;
    ioctlsocket(c, FIONBIO, &off);
    if (peer != nullptr) {
        // The peer is zeroed first, so bytes not set for the family are 0. Any family other than
        // IPv6 is read as IPv4.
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
    return static_cast<socket_handle>(c);
}

int net_close(socket_handle s) {
    return closesocket(sock_of(s)) == 0 ? 0 : -1;
}

int net_close_abort(socket_handle s) {
    // Linger on with a zero timeout makes closesocket reset the connection and discard unsent data
    // instead of closing it gracefully.
    linger off{1, 0};
    setsockopt(sock_of(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&off),
               sizeof off);
    return net_close(s);
}

int net_close_listener(socket_handle s) {
    return net_close(s);
}

int net_shutdown_send(socket_handle s) {
    return shutdown(sock_of(s), SD_SEND) == 0 ? 0 : -1;
}

int net_shutdown_both(socket_handle s) {
    return shutdown(sock_of(s), SD_BOTH) == 0 ? 0 : -1;
}

int net_set_no_delay(socket_handle s) {
    return turn_on(s, IPPROTO_TCP, TCP_NODELAY);
}

int set_non_blocking(socket_handle s) {
    u_long on = 1;
    // Returns ioctlsocket's result as is: 0, or SOCKET_ERROR.
    return ioctlsocket(sock_of(s), FIONBIO, &on);
}

int net_recv(socket_handle s, void *buffer, int size) {
    // Returns recv's raw result: 0 when the peer closed, SOCKET_ERROR on failure.
    return recv(sock_of(s), static_cast<char *>(buffer), size, 0);
}

int net_send(socket_handle s, const void *data, int size) {
    return send(sock_of(s), static_cast<const char *>(data), size, 0);
}

int net_send_nowait(socket_handle s, const void *data, int size) {
    // The socket stays blocking: send only when select says there is room,
    // and no more than the send buffer holds.
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(sock_of(s), &writable);
    timeval tv{0, 0};
    int n = select(0, nullptr, &writable, nullptr, &tv);
    if (n < 0) return -1;
    if (n == 0) return NET_WOULD_BLOCK;
    int buffer_size = net_send_buffer_size(s);
    // Capping at the send buffer size keeps the blocking send from waiting. With a 65536-byte
    // buffer, a 100000-byte request sends at most 65536. If the size cannot be read (-1), no cap
    // is applied.
    if (buffer_size > 0 && size > buffer_size) size = buffer_size;
    int sent = send(sock_of(s), static_cast<const char *>(data), size, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

int net_recv_nowait(socket_handle s, void *buffer, int size) {
    // This switches the socket to non-blocking and leaves it that way after the call.
    if (set_non_blocking(s) != 0) return -1;
    int n = recv(sock_of(s), static_cast<char *>(buffer), size, 0);
    if (n == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? NET_WOULD_BLOCK : -1;
    return n;
}

int net_recv_available(socket_handle s, void *buffer, int size) {
    // Blocking sockets stay blocking: read only once select reports data.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock_of(s), &readable);
    timeval tv{0, 0};
    int ready = select(0, &readable, nullptr, nullptr, &tv);
    if (ready < 0) return -1;
    if (ready == 0) return NET_WOULD_BLOCK;
    int n = recv(sock_of(s), static_cast<char *>(buffer), size, 0);
    // recv can still report WSAEWOULDBLOCK after select says ready; this is mapped to
    // NET_WOULD_BLOCK like no data.
    if (n == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? NET_WOULD_BLOCK : -1;
    return n;
}

int net_recv_wait(socket_handle s, void *buffer, int size, int timeout_seconds) {
    // The socket stays blocking: read only once select reports data (or the
    // end, or an error, which recv then reports).
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock_of(s), &readable);
    timeval tv{timeout_seconds, 0};
    // A timeout and a select error both give -1, the same as a failed recv; 0 means the peer
    // closed.
    if (select(0, &readable, nullptr, nullptr, &tv) <= 0) return -1;
    int n = recv(sock_of(s), static_cast<char *>(buffer), size, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int net_wait_readable_ms(socket_handle s, int timeout_ms) {
    // select rather than WSAPoll: older systems' WSAPoll misses a refused or
    // reset connection, and one socket fits any fd_set.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock_of(s), &readable);
    // 1500 ms becomes {1 s, 500000 µs}.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    int n = select(0, &readable, nullptr, nullptr, &tv);
    if (n == SOCKET_ERROR) return -1;
    return n > 0 ? 1 : 0;
}

int net_select_readable(const socket_handle *sockets, int count, int timeout_seconds, int *ready) {
    if (count <= 0) {
        // select refuses empty sets; still take the time, so callers do not spin.
        Sleep(static_cast<DWORD>(timeout_seconds) * 1000u);
        return 0;
    }
    fd_set readable;
    FD_ZERO(&readable);
    // Only the first FD_SETSIZE sockets are watched; entries of ready past that are never written,
    // and those sockets are never reported.
    if (count > FD_SETSIZE) count = FD_SETSIZE;
    for (int i = 0; i < count; i++) {
        ready[i] = 0;
        FD_SET(sock_of(sockets[i]), &readable);
    }
    timeval tv{timeout_seconds, 0};
    int n = select(0, &readable, nullptr, nullptr, &tv);
    // Returns -1 on a select error, 0 on timeout, and otherwise the number of sockets whose ready
    // entry was set to 1.
    if (n <= 0) return n < 0 ? -1 : 0;
    int found = 0;
    for (int i = 0; i < count; i++) {
        if (FD_ISSET(sock_of(sockets[i]), &readable)) {
            ready[i] = 1;
            found++;
        }
    }
    return found;
}

int net_wait_writable(socket_handle s, int timeout_seconds) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(sock_of(s), &writable);
    // The exception set catches a failed non-blocking connect. Returns 1 when writable, 0 when
    // only the failure was flagged, and -1 on timeout or error.
    FD_SET(sock_of(s), &failed);
    timeval tv{timeout_seconds, 0};
    if (select(0, nullptr, &writable, &failed, &tv) <= 0) return -1;
    return FD_ISSET(sock_of(s), &writable) ? 1 : 0;
}

int net_send_buffer_size(socket_handle s) {
    int size = 0;
    int len = sizeof size;
    if (getsockopt(sock_of(s), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char *>(&size), &len) != 0)
        return -1;
    return size;
}
