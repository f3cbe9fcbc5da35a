// net - TCP sockets for the listeners and the connections.
#pragma once

#include <cstdint>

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
// Fills peer (length 16); INVALID_SOCKET_HANDLE on failure.
socket_handle net_accept(socket_handle s, usa *peer);
int net_close(socket_handle s);
int net_shutdown_send(socket_handle s);
int set_non_blocking(socket_handle s);
// recv/send results: bytes moved, 0 at end, negative on error.
int net_recv(socket_handle s, void *buffer, int size);
int net_send(socket_handle s, const void *data, int size);
// Waits up to timeout_seconds for any of count sockets to be readable and
// sets ready[i] to 1 for each that is. Returns the number ready, 0 on
// timeout, -1 on error.
int net_select_readable(const socket_handle *sockets, int count, int timeout_seconds,
                        int *ready);
// Waits up to timeout_seconds: 1 writable, 0 exception only, -1 timeout or error.
int net_wait_writable(socket_handle s, int timeout_seconds);
int net_send_buffer_size(socket_handle s);

uint16_t host_to_net16(uint16_t v);
uint32_t host_to_net32(uint32_t v);
uint16_t net_to_host16(uint16_t v);
uint32_t net_to_host32(uint32_t v);
// Dotted form of an address given in host byte order; out holds 16 bytes.
const char *ipv4_to_dotted(uint32_t host_order_address, char *out);
