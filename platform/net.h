// net - TCP sockets for the listeners and the connections.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/local_time.h"

typedef intptr_t socket_handle;
constexpr socket_handle INVALID_SOCKET_HANDLE = -1;

// A socket address as this layer keeps it: family (ADDRESS_FAMILY_*, this
// layer's own numbers: the backends translate), then port and address in
// network order, laid out as the systems' own records are.
struct ipv4_sockaddr {
    uint16_t family;
    uint16_t port;
    uint32_t addr;
    uint8_t zero[8];
};
static_assert(sizeof(ipv4_sockaddr) == 16, "IPv4 socket address is 16 bytes");

struct ipv6_sockaddr {
    uint16_t family;
    uint16_t port;
    uint32_t flowinfo;
    uint8_t addr[16];
    uint32_t scope_id;
};
static_assert(sizeof(ipv6_sockaddr) == 28, "IPv6 socket address is 28 bytes");

// Address record: length (16 for IPv4, 28 for IPv6) followed by the socket
// address; family and port sit at the same place in both forms.
struct usa {
    int32_t len;
    union {
        ipv4_sockaddr sin;
        ipv6_sockaddr sin6;
    };
};

constexpr uint16_t ADDRESS_FAMILY_IPV4 = 2;
constexpr uint16_t ADDRESS_FAMILY_IPV6 = 10;
// Room for the text form of any address (INET6_ADDRSTRLEN).
constexpr int ADDRESS_TEXT_SIZE = 46;

int net_startup();  // Windows Sockets 2.2; nothing to do elsewhere
void net_cleanup();

socket_handle net_tcp_socket(uint16_t family = ADDRESS_FAMILY_IPV4);
int net_set_reuse_address(socket_handle s);
// An IPv6 listener takes IPv6 clients only: IPv4 ones come through IPv4
// listeners, each with its own item in the configuration.
int net_set_ipv6_only(socket_handle s);
int net_bind(socket_handle s, const usa *address);
int net_listen(socket_handle s, int backlog);
// Asks the system to hand over connections from a listener only once their
// first data has arrived (at most timeout_seconds after the handshake). 0 when
// set, -1 when the system has no such option (plain accept then).
int net_defer_accept(socket_handle s, int timeout_seconds);
// Fills peer (length 16 or 28); INVALID_SOCKET_HANDLE on failure, also when a
// non-blocking listener has nobody waiting. The new socket is in blocking
// mode whatever the listener's mode is.
socket_handle net_accept(socket_handle s, usa *peer);
int net_close(socket_handle s);
// Closes a connection at once, dropping what it still holds to send (the
// peer sees a reset): for a client given up, whose unsent bytes would
// otherwise stay in the system for as long as it reads nothing.
int net_close_abort(socket_handle s);
// Closes a listening socket so that its address is free at once, even while
// another thread still waits on it (the ports can be set again at run time).
int net_close_listener(socket_handle s);
int net_shutdown_send(socket_handle s);
// Ends both directions: a thread waiting to read or write on the socket
// returns at once (the socket stays open until closed).
int net_shutdown_both(socket_handle s);
int set_non_blocking(socket_handle s);
// Sends each write at once rather than holding a small one back until what
// is in flight is acknowledged (Nagle): a persistent connection's next
// answer would otherwise wait for the peer's delayed acknowledgement.
int net_set_no_delay(socket_handle s);
// recv/send results: bytes moved, 0 at end, negative on error.
int net_recv(socket_handle s, void *buffer, int size);
int net_send(socket_handle s, const void *data, int size);
// Result of the no-wait calls when the socket cannot move data right now.
constexpr int NET_WOULD_BLOCK = -2;
// Sends what the socket takes right now (at most its send-buffer size) without
// waiting: bytes sent, NET_WOULD_BLOCK, or -1 on error.
int net_send_nowait(socket_handle s, const void *data, int size);
// Reads what has already arrived without waiting and without changing the
// socket's mode: bytes read, 0 at end, NET_WOULD_BLOCK when nothing is
// there, -1 on error.
int net_recv_available(socket_handle s, void *buffer, int size);
// Reads, waiting up to timeout_seconds for data when none has arrived yet:
// bytes read, 0 at end, -1 on error or when the time ran out.
int net_recv_wait(socket_handle s, void *buffer, int size, int timeout_seconds);
// Reads what has already arrived without waiting: bytes read, 0 at end,
// NET_WOULD_BLOCK when nothing is there, -1 on error. The socket may be left
// in non-blocking mode: meant for draining before a close.
int net_recv_nowait(socket_handle s, void *buffer, int size);
// Waits up to timeout_seconds for any of count sockets to be readable and
// sets ready[i] to 1 for each that is. Returns the number ready, 0 on
// timeout, -1 on error.
int net_select_readable(const socket_handle *sockets, int count, int timeout_seconds,
                        int *ready);
// Waits up to timeout_ms for the socket to have something to read (data,
// the end, or an error): 1 when it has, 0 when the time ran out, -1 on error.
int net_wait_readable_ms(socket_handle s, int timeout_ms);
// Waits up to timeout_seconds: 1 writable, 0 exception only, -1 timeout or error.
int net_wait_writable(socket_handle s, int timeout_seconds);
int net_send_buffer_size(socket_handle s);

// An overall minimum pace for a long send (an answer), however often the
// peer takes a few bytes: the time spent waiting for the peer may not pass
// grace_ms + taken * 1000 / min_bytes_per_second, or the send gives up. The
// bytes the peer has surely taken are those moved beyond what the socket's
// buffer can still hold. Only waits count, so a slow producer of the bytes
// is no fault of the peer's.
struct send_pace {
    int64_t grace_ms;
    int64_t min_bytes_per_second;
    uint64_t moved;     // bytes of the answer sent before the current call
    int64_t waited_ms;  // time spent waiting for the peer so far
    uint64_t buffered;  // the socket's send buffer: moved bytes maybe not taken
};
// How long a send that has moved more bytes in the current call may still
// wait for the peer, at most limit_ms: <= 0 to give up. No pace: limit_ms.
inline int64_t send_wait_ms(const send_pace *pace, uint64_t more, int64_t limit_ms) {
    if (pace == nullptr) return limit_ms;
    uint64_t moved = pace->moved + more;
    uint64_t taken = moved > pace->buffered ? moved - pace->buffered : 0;
    int64_t allowed = pace->grace_ms +
                      static_cast<int64_t>(taken * 1000 /
                                           static_cast<uint64_t>(pace->min_bytes_per_second));
    int64_t left = allowed - pace->waited_ms;
    return left < limit_ms ? left : limit_ms;
}
// Counts a wait that began at began_ms (monotonic) against the pace.
inline void send_waited(send_pace *pace, int64_t began_ms) {
    if (pace != nullptr) pace->waited_ms += monotonic_milliseconds() - began_ms;
}

uint16_t host_to_net16(uint16_t v);
uint32_t host_to_net32(uint32_t v);
uint16_t net_to_host16(uint16_t v);
uint32_t net_to_host32(uint32_t v);
// Dotted form of an address given in host byte order; out holds 16 bytes.
const char *ipv4_to_dotted(uint32_t host_order_address, char *out);
// Reads the len bytes of text as an IPv6 address (RFC 4291 2.2: eight groups
// of hexadecimal digits, one "::" for a run of zero groups, an optional dotted
// IPv4 tail). 0, or -1 when text is not such an address.
int ipv6_parse(const char *text, size_t len, uint8_t out[16]);
// The address in the text form of RFC 5952 ("::1", "2001:db8::7",
// "::ffff:192.0.2.1"); out holds ADDRESS_TEXT_SIZE bytes.
const char *ipv6_to_text(const uint8_t addr[16], char *out);
// Whether the record holds an IPv4 address, also as an IPv4-mapped IPv6 one
// (::ffff:a.b.c.d); *host_order gets it.
bool usa_ipv4(const usa *a, uint32_t *host_order);
// The IPv4 address of the record in host order, 0 for any other.
uint32_t usa_ipv4_host(const usa *a);
// The record's address as text: dotted IPv4 or IPv6; out holds
// ADDRESS_TEXT_SIZE bytes.
const char *usa_to_text(const usa *a, char *out);
// Sets the record to an IPv4 or IPv6 address and port (host order).
void usa_set_ipv4(usa *a, uint32_t host_order, uint16_t port);
void usa_set_ipv6(usa *a, const uint8_t addr[16], uint16_t port);
