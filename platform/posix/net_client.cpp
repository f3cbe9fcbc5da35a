// net_client - BSD sockets for the registry client and its development peer.
#include "platform/net_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

// BSD sockets need no library setup, so this always succeeds; netc_cleanup has nothing to undo.
int netc_startup() {
    return 0;
}
void netc_cleanup() {}

int netc_last_error() {
    return errno;
}

// errno values are sorted into classes. EINPROGRESS and EINTR count as would-block, so a pending
// connect or interrupted call is retried rather than treated as lost.
int netc_error_kind(int code) {
    switch (code) {
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    case EINPROGRESS:
    case EINTR:
        return NETC_ERR_WOULD_BLOCK;
    case ENETDOWN:
    case ENETRESET:
    case ECONNABORTED:
    case ECONNRESET:
    case EPIPE:
        return NETC_ERR_LOST;
    case ECONNREFUSED:
        return NETC_ERR_REFUSED;
    default:
        return NETC_ERR_OTHER;
    }
}

int netc_service_port(const char *service, const char *protocol) {
    struct servent entry;
    struct servent *found = nullptr;
    char scratch[1024];
    // The reentrant lookup fills the caller's scratch buffer. An unknown service returns 0, so 0
    // means not found.
    if (getservbyname_r(service, protocol, &entry, scratch, sizeof scratch, &found) != 0 ||
        found == nullptr)
        return 0;
    // s_port is stored in network order and returned in host order, e.g. "http"/"tcp" gives 80.
    return ntohs(static_cast<uint16_t>(found->s_port));
}

int netc_is_dotted_ipv4(const char *text) {
    struct in_addr a;
    return inet_pton(AF_INET, text, &a) == 1 ? 1 : 0;
}

int netc_official_name(const char *host, char *out, int size) {
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo *list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) {
        // errno is set so a caller reading netc_last_error sees a socket-style code rather than
        // nothing.
        errno = EHOSTUNREACH;
        return -1;
    }
    // With AI_CANONNAME the canonical name sits on the first entry. The host text is used when
    // there is none, and snprintf truncates to size - 1 characters.
    const char *name = list->ai_canonname != nullptr ? list->ai_canonname : host;
    std::snprintf(out, static_cast<size_t>(size), "%s", name);
    freeaddrinfo(list);
    return 0;
}

static void copy_address(const struct addrinfo *ai, netc_address *out) {
    // The family is stored as 6 or 4, not as an AF_ constant; netc_socket and netc_listen_loopback
    // map it back.
    out->family = ai->ai_family == AF_INET6 ? 6 : 4;
    out->socktype = ai->ai_socktype;
    out->protocol = ai->ai_protocol;
    out->length = static_cast<int>(ai->ai_addrlen);
    std::memcpy(out->bytes, ai->ai_addr, ai->ai_addrlen);
}

// Returns 0 or getaddrinfo's nonzero code, which netc_resolve_error_text turns into text.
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
    if (rc != 0) return rc;
    // A later entry of the same family overwrites an earlier one, so the last address of each
    // family is kept.
    for (struct addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
        // An address too long for the bytes buffer is skipped rather than truncated.
        if (ai->ai_addrlen > sizeof ipv4->bytes) continue;
        if (ai->ai_family == AF_INET) {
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

void netc_resolve_error_text(int code, char *out, int size) {
    std::snprintf(out, static_cast<size_t>(size), "%s", gai_strerror(code));
}

void netc_system_message(int code, char *out, int size) {
    std::snprintf(out, static_cast<size_t>(size), "%s", std::strerror(code));
}

socket_handle netc_socket(const netc_address *address) {
    int fd =
        socket(address->family == 6 ? AF_INET6 : AF_INET, address->socktype, address->protocol);
    if (fd < 0) return INVALID_SOCKET_HANDLE;
    // Close-on-exec is set in a separate step after the socket is created.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

int netc_set_non_blocking(socket_handle s) {
    int fd = static_cast<int>(s);
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
    return 0;
}

int netc_connect(socket_handle s, const netc_address *address, int timeout_ms) {
    int fd = static_cast<int>(s);
    // The connect runs non-blocking so netc_wait can bound it, and the socket stays non-blocking
    // afterwards. Failures return an errno code, not -1.
    if (netc_set_non_blocking(s) != 0) return errno;
    if (connect(fd, reinterpret_cast<const struct sockaddr *>(address->bytes),
                static_cast<socklen_t>(address->length)) == 0)
        return 0;
    // Any other immediate error is final; EINPROGRESS or EINTR means the outcome arrives later.
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    int rc = netc_wait(s, 1, timeout_ms);
    // Example: with timeout_ms 3000 and no answer within 3 s, netc_wait returns 0 and this gives
    // ETIMEDOUT.
    if (rc == 0) return ETIMEDOUT;
    if (rc < 0) return errno;
    int error = 0;
    socklen_t len = sizeof error;
    // Once the socket is writable, SO_ERROR holds the connect result, and it is copied into errno
    // so netc_last_error agrees.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
    if (error != 0) errno = error;
    return error;
}

void netc_close(socket_handle s) {
    if (s != INVALID_SOCKET_HANDLE) close(static_cast<int>(s));
}

int netc_recv(socket_handle s, void *buffer, int size) {
    ssize_t n = recv(static_cast<int>(s), buffer, static_cast<size_t>(size), 0);
    // All failures collapse to -1 while errno is kept for netc_error_kind.
    return n < 0 ? -1 : static_cast<int>(n);
}

int netc_send(socket_handle s, const void *data, int size) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of SIGPIPE.
    ssize_t n = send(static_cast<int>(s), data, static_cast<size_t>(size), MSG_NOSIGNAL);
    return n < 0 ? -1 : static_cast<int>(n);
}

int netc_wait(socket_handle s, int for_write, int timeout_ms) {
    struct pollfd p;
    p.fd = static_cast<int>(s);
    p.events = static_cast<short>(for_write ? POLLOUT : POLLIN);
    p.revents = 0;
    // A negative timeout becomes 0, an immediate check rather than an endless wait.
    int rc = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (rc < 0) return -1;
    if (rc == 0) return 0;
    // A reset or hang-up is reported as ready: the next recv or send tells
    // what happened, as it does after select.
    if (p.revents & (POLLIN | POLLOUT | POLLHUP | POLLERR)) return 1;
    // 2 means poll woke only for other events, such as an invalid descriptor.
    return 2;
}

socket_handle netc_listen_loopback(int family, int port, int *bound_port) {
    int fd = socket(family == 6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return INVALID_SOCKET_HANDLE;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    int on = 1;
    // SO_REUSEADDR lets the port be bound again while earlier connections on it are still closing.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int rc;
    if (family == 6) {
        struct sockaddr_in6 a;
        std::memset(&a, 0, sizeof a);
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        // Port 0 lets the kernel choose a port, which getsockname reports below.
        a.sin6_port = htons(static_cast<uint16_t>(port));
        // IPv6-only keeps this listener from also taking IPv4 connections.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        rc = bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
    } else {
        struct sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        rc = bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
    }
    // On any bind or listen failure the descriptor is closed before returning, so nothing leaks.
    if (rc != 0 || listen(fd, 8) != 0) {
        close(fd);
        return INVALID_SOCKET_HANDLE;
    }
    // A connection reset between the readiness wait and accept must not
    // leave accept blocked.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    struct sockaddr_storage bound;
    socklen_t len = sizeof bound;
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&bound), &len);
    *bound_port = family == 6 ? ntohs(reinterpret_cast<struct sockaddr_in6 *>(&bound)->sin6_port)
                              : ntohs(reinterpret_cast<struct sockaddr_in *>(&bound)->sin_port);
    return fd;
}

socket_handle netc_accept(socket_handle listener) {
    int fd = accept(static_cast<int>(listener), nullptr, nullptr);
    if (fd < 0) return INVALID_SOCKET_HANDLE;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    // The accepted socket is explicitly made blocking, whatever the listener's flags.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
    return fd;
}
