// net - TCP sockets for the listeners and the connections.
#pragma once

#include <cstdint>

#include "platform/local_time.h"

typedef intptr_t socket_handle;
constexpr socket_handle INVALID_SOCKET_HANDLE = -1;

// The system's IPv4 socket address, byte for byte: family in host order,
// port and address in network order.
struct ipv4_sockaddr {
    uint16_t family;
    uint16_t port;
    uint32_t addr;
    uint8_t zero[8];
};
static_assert(sizeof(ipv4_sockaddr) == 16, "IPv4 socket address is 16 bytes");

// Address record: length followed by the IPv4 socket address.
struct usa {
    int32_t len;
    ipv4_sockaddr sin;
};

constexpr uint16_t ADDRESS_FAMILY_IPV4 = 2;

int net_startup();  // Windows Sockets 2.2; nothing to do elsewhere
void net_cleanup();

socket_handle net_tcp_socket();
int net_set_reuse_address(socket_handle s);
int net_bind(socket_handle s, const usa *address);
int net_listen(socket_handle s, int backlog);
// Asks the system to hand over connections from a listener only once their
// first data has arrived (at most timeout_seconds after the handshake). 0 when
// set, -1 when the system has no such option (plain accept then).
int net_defer_accept(socket_handle s, int timeout_seconds);
// Fills peer (length 16); INVALID_SOCKET_HANDLE on failure, also when a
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
