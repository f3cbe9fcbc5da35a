// byte_order - network byte order and the dotted form of IPv4 addresses,
// written without OS headers so both backends share them.
#include <cstdio>
#include <cstring>

#include "platform/net.h"

// The bytes are laid out most significant first in memory and read back as a value. The result is
// therefore in network order on any host, without a branch on the host's order.
uint16_t host_to_net16(uint16_t v) {
    unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    uint16_t r;
    memcpy(&r, b, sizeof r);
    return r;
}

uint32_t host_to_net32(uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    uint32_t r;
    memcpy(&r, b, sizeof r);
    return r;
}

// The reverse: the first byte in memory is the most significant. On a big-endian host both
// directions leave the value unchanged.
uint16_t net_to_host16(uint16_t v) {
    unsigned char b[2];
    memcpy(b, &v, sizeof b);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t net_to_host32(uint32_t v) {
    unsigned char b[4];
    memcpy(b, &v, sizeof b);
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

const char *ipv4_to_dotted(uint32_t host_order_address, char *out) {
    snprintf(out, 16, "%u.%u.%u.%u", (host_order_address >> 24) & 0xffu,
             (host_order_address >> 16) & 0xffu, (host_order_address >> 8) & 0xffu,
             host_order_address & 0xffu);
    return out;
}
