// net_client - outgoing TCP connections with bounded waits (registry client),
// plus the small listening end its development peer needs.
#pragma once

#include <cstdint>

#include "platform/net.h"

// Socket error numbers the registry client names in its messages. These are
// the Windows Sockets numbers; netc_error_kind maps the system's own.
constexpr int NETC_WSAEWOULDBLOCK = 10035;
constexpr int NETC_WSAVERNOTSUPPORTED = 10092;

enum netc_error_kind_t {
    NETC_ERR_OTHER = 0,
    NETC_ERR_WOULD_BLOCK, // try again later (also "in progress" for connect)
    NETC_ERR_LOST,        // network down or reset, connection aborted or reset
    NETC_ERR_REFUSED,     // nobody listens on the port
};

// One resolved address, copied out of the resolver's list.
struct netc_address {
    int family; // 4 or 6
    int socktype;
    int protocol;
    int length;
    unsigned char bytes[128];
};

// Starts the socket layer (Windows Sockets 2.2, falling back to 1.1 when 2.2
// is refused). 0, or the socket error number of the failed start.
int netc_startup();
void netc_cleanup();

// The current socket error number (WSAGetLastError / errno).
int netc_last_error();
int netc_error_kind(int code);

// The port of a named service from the services database, 0 when unknown.
int netc_service_port(const char *service, const char *protocol);

// 1 when text is a dotted IPv4 address (a.b.c.d).
int netc_is_dotted_ipv4(const char *text);

// Looks the host up in the host database and copies its official name.
// 0, or -1 when the host is not known.
int netc_official_name(const char *host, char *out, int size);

// Resolves host (none: the loopback addresses) and port for stream sockets of
// any family, keeping the last IPv4 and the last IPv6 entry. Returns 0 or the
// resolver's error number; *have4 and *have6 tell which entries were found.
int netc_resolve(const char *host, const char *port, netc_address *ipv4, int *have4,
                 netc_address *ipv6, int *have6);
// Text of a resolver error number.
void netc_resolve_error_text(int code, char *out, int size);
// The system's message text for an error number, one line, at most size bytes.
void netc_system_message(int code, char *out, int size);

socket_handle netc_socket(const netc_address *address);
// Non-blocking connect bounded by timeout_ms. 0, or the socket error number.
int netc_connect(socket_handle s, const netc_address *address, int timeout_ms);
int netc_set_non_blocking(socket_handle s);
void netc_close(socket_handle s);

// Bytes moved (0: end of stream), or -1 with the error in netc_last_error().
int netc_recv(socket_handle s, void *buffer, int size);
int netc_send(socket_handle s, const void *data, int size);

// Waits at most timeout_ms for the socket to be readable (for_write 0) or
// writable (for_write 1), or to have an exception. 1 ready, 2 exception,
// 0 timed out, -1 failed.
int netc_wait(socket_handle s, int for_write, int timeout_ms);

// Listening socket on the loopback address of family 4 or 6, port 0 meaning
// any free port; the bound port goes to *bound_port. INVALID_SOCKET_HANDLE on
// failure.
socket_handle netc_listen_loopback(int family, int port, int *bound_port);
// Accepts one pending connection as a blocking socket (the listener itself
// does not block); INVALID_SOCKET_HANDLE when none is pending.
socket_handle netc_accept(socket_handle listener);
