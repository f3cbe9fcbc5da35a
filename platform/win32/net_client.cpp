// net_client - Windows Sockets for the registry client and its development peer.
#include "platform/net_client.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

int netc_startup() {
    WSADATA data;
    int rc = WSAStartup(MAKEWORD(2, 2), &data);
    // Falls back to Winsock 1.1 when 2.2 is refused. Returns WSAStartup's code, where 0 is
    // success.
    if (rc == WSAVERNOTSUPPORTED) rc = WSAStartup(MAKEWORD(1, 1), &data);
    return rc;
}

void netc_cleanup() {
    WSACleanup();
}

int netc_last_error() {
    return WSAGetLastError();
}

int netc_error_kind(int code) {
    switch (code) {
    // Interrupted and in-progress calls are treated like "would block": the caller may try again.
    case WSAEWOULDBLOCK:
    case WSAEINPROGRESS:
    case WSAEINTR:
        return NETC_ERR_WOULD_BLOCK;
    case WSAENETDOWN:
    case WSAENETRESET:
    case WSAECONNABORTED:
    case WSAECONNRESET:
        return NETC_ERR_LOST;
    case WSAECONNREFUSED:
        return NETC_ERR_REFUSED;
    default:
        return NETC_ERR_OTHER;
    }
}

int netc_service_port(const char *service, const char *protocol) {
    struct servent *entry = getservbyname(service, protocol);
    // s_port is stored in network order, so it is converted to host order. An unknown service
    // gives 0.
    return entry != nullptr ? ntohs(static_cast<u_short>(entry->s_port)) : 0;
}

int netc_is_dotted_ipv4(const char *text) {
    struct in_addr a;
    // inet_pton accepts only the strict four-part dotted-decimal form.
    return inet_pton(AF_INET, text, &a) == 1 ? 1 : 0;
}

int netc_official_name(const char *host, char *out, int size) {
    // gethostbyname resolves IPv4 only; snprintf truncates the name to size and always terminates
    // it.
    struct hostent *entry = gethostbyname(host);
    if (entry == nullptr) return -1;
    std::snprintf(out, static_cast<size_t>(size), "%s", entry->h_name);
    return 0;
}

// bytes receives the raw sockaddr; the caller has already checked that ai_addrlen fits.
static void copy_address(const struct addrinfo *ai, netc_address *out) {
    out->family = ai->ai_family == AF_INET6 ? 6 : 4;
    out->socktype = ai->ai_socktype;
    out->protocol = ai->ai_protocol;
    out->length = static_cast<int>(ai->ai_addrlen);
    std::memcpy(out->bytes, ai->ai_addr, ai->ai_addrlen);
}

int netc_resolve(const char *host, const char *port, netc_address *ipv4, int *have4,
                 netc_address *ipv6, int *have6) {
    *have4 = 0;
    *have6 = 0;
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *list = nullptr;
    int rc = getaddrinfo(host, port, &hints, &list);
    // The getaddrinfo code is returned as is on failure; on Windows it is a Winsock error code,
    // which netc_resolve_error_text can describe.
    if (rc != 0) return rc;
    for (struct addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
        // Both outputs are checked against ipv4's size, and longer addresses are skipped.
        if (ai->ai_addrlen > sizeof ipv4->bytes) continue;
        if (ai->ai_family == AF_INET) {
            // Each later match of a family overwrites the earlier one, so the last address of each
            // family in the list is what remains.
            copy_address(ai, ipv4);
            *have4 = 1;
        } else if (ai->ai_family == AF_INET6) {
            copy_address(ai, ipv6);
            *have6 = 1;
        }
    }
    freeaddrinfo(list);
    return 0;
}

void netc_system_message(int code, char *out, int size) {
    out[0] = '\0';
    // The width-mask flag ignores the message's own line breaks, so the text fits on one line. An
    // unknown code leaves out empty.
    DWORD n = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
        nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), out,
        static_cast<DWORD>(size), nullptr);
    if (n == 0) out[0] = '\0';
}

void netc_resolve_error_text(int code, char *out, int size) {
    netc_system_message(code, out, size);
}

socket_handle netc_socket(const netc_address *address) {
    SOCKET s =
        socket(address->family == 6 ? AF_INET6 : AF_INET, address->socktype, address->protocol);
    if (s == INVALID_SOCKET) return INVALID_SOCKET_HANDLE;
    // Clearing HANDLE_FLAG_INHERIT keeps child processes from inheriting the socket.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<socket_handle>(s);
}

int netc_set_non_blocking(socket_handle s) {
    u_long on = 1;
    return ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &on) == 0 ? 0 : -1;
}

int netc_connect(socket_handle s, const netc_address *address, int timeout_ms) {
    SOCKET fd = static_cast<SOCKET>(s);
    // Returns 0 or a Winsock error code; the socket stays non-blocking afterwards either way.
    if (netc_set_non_blocking(s) != 0) return WSAGetLastError();
    if (connect(fd, reinterpret_cast<const struct sockaddr *>(address->bytes), address->length) ==
        0)
        return 0;
    int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK && error != WSAEINPROGRESS) return error;
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(fd, &writable);
    FD_SET(fd, &failed);
    struct timeval tv;
    tv.tv_sec = timeout_ms / 1000;
    // 2500 ms becomes {2 s, 500000 µs}.
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    int rc = select(0, nullptr, &writable, &failed, &tv);
    if (rc == 0) {
        WSASetLastError(WSAETIMEDOUT);
        return WSAETIMEDOUT;
    }
    if (rc == SOCKET_ERROR) return WSAGetLastError();
    // A failed non-blocking connect shows up in the exception set.
    int so_error = 0;
    int len = sizeof so_error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&so_error), &len);
    // If the exception set flagged the socket but SO_ERROR reads 0, the connect is reported as
    // refused so the failure is not lost.
    if (FD_ISSET(fd, &failed) && so_error == 0) so_error = WSAECONNREFUSED;
    if (so_error != 0) WSASetLastError(so_error);
    return so_error;
}

void netc_close(socket_handle s) {
    if (s != INVALID_SOCKET_HANDLE) closesocket(static_cast<SOCKET>(s));
}

int netc_recv(socket_handle s, void *buffer, int size) {
    int n = recv(static_cast<SOCKET>(s), static_cast<char *>(buffer), size, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int netc_send(socket_handle s, const void *data, int size) {
    int n = send(static_cast<SOCKET>(s), static_cast<const char *>(data), size, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int netc_wait(socket_handle s, int for_write, int timeout_ms) {
    SOCKET fd = static_cast<SOCKET>(s);
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(fd, &ready);
    FD_SET(fd, &failed);
    // A negative timeout becomes 0, which polls without waiting. Returns 1 when ready, 2 when only
    // the failure set fired, 0 on timeout and -1 on error.
    if (timeout_ms < 0) timeout_ms = 0;
    struct timeval tv;
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    int rc = for_write ? select(0, nullptr, &ready, &failed, &tv)
                       : select(0, &ready, nullptr, &failed, &tv);
    if (rc == SOCKET_ERROR) return -1;
    if (rc == 0) return 0;
    if (FD_ISSET(fd, &ready)) return 1;
    return 2;
}

// Binds to the loopback address only. Port 0 lets the system choose, and the chosen port is
// reported through bound_port. The backlog is 8.
socket_handle netc_listen_loopback(int family, int port, int *bound_port) {
    SOCKET fd = socket(family == 6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd == INVALID_SOCKET) return INVALID_SOCKET_HANDLE;
    SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
    int rc;
    if (family == 6) {
        struct sockaddr_in6 a;
        std::memset(&a, 0, sizeof a);
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(static_cast<u_short>(port));
        rc = bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
    } else {
        struct sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<u_short>(port));
        rc = bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
    }
    if (rc != 0 || listen(fd, 8) != 0) {
        closesocket(fd);
        return INVALID_SOCKET_HANDLE;
    }
    // A connection reset between the readiness wait and accept must not
    // leave accept blocked.
    u_long on = 1;
    ioctlsocket(fd, FIONBIO, &on);
    struct sockaddr_storage bound;
    int len = sizeof bound;
    // getsockname reads back the port actually bound, which differs from port when port was 0.
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&bound), &len);
    *bound_port = family == 6 ? ntohs(reinterpret_cast<struct sockaddr_in6 *>(&bound)->sin6_port)
                              : ntohs(reinterpret_cast<struct sockaddr_in *>(&bound)->sin_port);
    return static_cast<socket_handle>(fd);
}

socket_handle netc_accept(socket_handle listener) {
    // The peer address is not collected; pass nullptr for both.
    SOCKET fd = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (fd == INVALID_SOCKET) return INVALID_SOCKET_HANDLE;
    SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
    // Accepted sockets inherit the listener's non-blocking mode.
    u_long off = 0;
    ioctlsocket(fd, FIONBIO, &off);
    return static_cast<socket_handle>(fd);
}
