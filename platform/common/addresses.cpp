// addresses - text forms of IPv6 addresses (RFC 4291 2.2 in, RFC 5952 out)
// and the address record's family-aware helpers, without OS headers so
// both backends share them.
#include <cstdio>
#include <cstring>

#include "platform/net.h"

namespace {

constexpr int GROUPS = 8;

// Returns the value of one hex digit in either case, or -1 for any other byte, which ipv6_parse
// then rejects.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly four decimal numbers 0-255 of one to three digits, dot-separated.
bool parse_dotted(const char *text, size_t len, uint32_t *out) {
    uint32_t v = 0;
    size_t i = 0;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (i >= len || text[i] != '.') return false;
            i++;
        }
        unsigned n = 0;
        size_t digits = 0;
        // Reading stops after a fourth digit, so a long run cannot overflow n. That fourth digit
        // then fails the check below. Leading zeros such as "010" pass.
        while (i < len && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            n = n * 10 + static_cast<unsigned>(text[i] - '0');
            i++;
            digits++;
        }
        if (digits == 0 || digits > 3 || n > 255) return false;
        v = v << 8 | n;
    }
    *out = v;
    // Text left after the fourth part makes the parse fail.
    return i == len;
}

bool is_ipv4_mapped(const uint8_t a[16]) {
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return memcmp(a, prefix, sizeof prefix) == 0;
}

} // namespace

int ipv6_parse(const char *text, size_t len, uint8_t out[16]) {
    uint16_t groups[GROUPS];
    int count = 0;
    int gap = -1; // groups written before the "::"
    size_t i = 0;
    // A leading "::" puts the gap before any group. A lone leading ':' is malformed.
    if (len >= 2 && text[0] == ':' && text[1] == ':') {
        gap = 0;
        i = 2;
    } else if (len > 0 && text[0] == ':') {
        return -1;
    }
    // Each pass reads one group up to the next ':' or the end.
    while (i < len) {
        size_t end = i;
        while (end < len && text[end] != ':')
            end++;
        if (memchr(text + i, '.', end - i) != nullptr) {
            // The dotted IPv4 tail takes the last two groups.
            uint32_t v4 = 0;
            if (end != len || count > GROUPS - 2 || !parse_dotted(text + i, end - i, &v4))
                return -1;
            groups[count++] = static_cast<uint16_t>(v4 >> 16);
            groups[count++] = static_cast<uint16_t>(v4 & 0xffff);
            i = end;
            break;
        }
        // A group has one to four hex digits, and there are at most eight groups.
        if (count >= GROUPS || end == i || end - i > 4) return -1;
        unsigned v = 0;
        for (size_t k = i; k < end; k++) {
            int h = hex_value(text[k]);
            if (h < 0) return -1;
            v = v << 4 | static_cast<unsigned>(h);
        }
        groups[count++] = static_cast<uint16_t>(v);
        i = end;
        if (i == len) break;
        i++; // the ':'
        // A second ':' marks the gap, and only one gap is allowed. A text that ends in a single
        // ':' is rejected.
        if (i < len && text[i] == ':') {
            if (gap >= 0) return -1;
            gap = count;
            i++;
        } else if (i == len) {
            return -1;
        }
    }
    // "::" stands for at least one zero group.
    if (gap < 0 ? count != GROUPS : count >= GROUPS) return -1;
    uint16_t full[GROUPS] = {};
    // Groups before the gap go to the front and groups after it to the back, with zeros between.
    // "1::2" has count 2 and gap 1, so head and tail are each 1 and full is 1,0,0,0,0,0,0,2.
    int tail = gap < 0 ? 0 : count - gap;
    int head = count - tail;
    for (int g = 0; g < head; g++)
        full[g] = groups[g];
    for (int g = 0; g < tail; g++)
        full[GROUPS - tail + g] = groups[head + g];
    // Each group is stored big-endian, high byte first.
    for (int g = 0; g < GROUPS; g++) {
        out[2 * g] = static_cast<uint8_t>(full[g] >> 8);
        out[2 * g + 1] = static_cast<uint8_t>(full[g] & 0xff);
    }
    return 0;
}

const char *ipv6_to_text(const uint8_t addr[16], char *out) {
    // IPv4-mapped addresses keep their dotted tail.
    if (is_ipv4_mapped(addr)) {
        snprintf(out, ADDRESS_TEXT_SIZE, "::ffff:%u.%u.%u.%u", addr[12], addr[13], addr[14],
                 addr[15]);
        return out;
    }
    unsigned groups[GROUPS];
    for (int g = 0; g < GROUPS; g++)
        groups[g] = static_cast<unsigned>(addr[2 * g]) << 8 | addr[2 * g + 1];
    // The longest run of two or more zero groups (the first of equal ones)
    // becomes "::".
    int best = -1, best_len = 0;
    // A whole zero run is skipped at once. For 1:0:0:2:0:0:0:3 the run at g=4 of length 3 wins,
    // giving "1:0:0:2::3".
    for (int g = 0; g < GROUPS;) {
        int run = 0;
        while (g + run < GROUPS && groups[g + run] == 0)
            run++;
        if (run > best_len && run >= 2) {
            best = g;
            best_len = run;
        }
        g += run > 0 ? run : 1;
    }
    size_t n = 0;
    for (int g = 0; g < GROUPS; g++) {
        if (g == best) {
            n += static_cast<size_t>(snprintf(out + n, ADDRESS_TEXT_SIZE - n, "::"));
            g += best_len - 1;
            continue;
        }
        // The first group and the group right after "::" take no ':' of their own.
        bool after_gap = best >= 0 && g == best + best_len;
        n += static_cast<size_t>(snprintf(out + n, ADDRESS_TEXT_SIZE - n,
                                          g == 0 || after_gap ? "%x" : ":%x", groups[g]));
    }
    return out;
}

bool usa_ipv4(const usa *a, uint32_t *host_order) {
    // A record never filled in (family 0) reads as the IPv4 any-address.
    if (a->sin.family != ADDRESS_FAMILY_IPV6) {
        *host_order = net_to_host32(a->sin.addr);
        return true;
    }
    const uint8_t *b = a->sin6.addr;
    // An IPv6 address counts as IPv4 only when mapped. Its last four bytes are in network order
    // and are assembled most significant first.
    if (!is_ipv4_mapped(b)) return false;
    *host_order = static_cast<uint32_t>(b[12]) << 24 | static_cast<uint32_t>(b[13]) << 16 |
                  static_cast<uint32_t>(b[14]) << 8 | b[15];
    return true;
}

// A result of 0 stands for both the any-address and an address with no IPv4 form.
uint32_t usa_ipv4_host(const usa *a) {
    uint32_t ip = 0;
    return usa_ipv4(a, &ip) ? ip : 0;
}

const char *usa_to_text(const usa *a, char *out) {
    // Any family other than IPv6 is printed as IPv4.
    if (a->sin.family == ADDRESS_FAMILY_IPV6) return ipv6_to_text(a->sin6.addr, out);
    return ipv4_to_dotted(net_to_host32(a->sin.addr), out);
}

void usa_set_ipv4(usa *a, uint32_t host_order, uint16_t port) {
    // The whole record is zeroed first, so the other family's fields and any padding read as 0.
    // len records the size of the IPv4 form.
    memset(a, 0, sizeof *a);
    a->len = static_cast<int32_t>(sizeof(ipv4_sockaddr));
    a->sin.family = ADDRESS_FAMILY_IPV4;
    a->sin.port = host_to_net16(port);
    a->sin.addr = host_to_net32(host_order);
}

void usa_set_ipv6(usa *a, const uint8_t addr[16], uint16_t port) {
    // Zeroed first as well; len records the size of the IPv6 form.
    memset(a, 0, sizeof *a);
    a->len = static_cast<int32_t>(sizeof(ipv6_sockaddr));
    a->sin6.family = ADDRESS_FAMILY_IPV6;
    a->sin6.port = host_to_net16(port);
    memcpy(a->sin6.addr, addr, sizeof a->sin6.addr);
}
