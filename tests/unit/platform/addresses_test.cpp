// IPv6 address texts both ways, and the address record's family-aware helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/net.h"

namespace {

struct text_case {
    const char *in;
    const char *out; // the text form written back; null when in is refused
};

// Each group, high byte first.
std::string hex_of(const uint8_t a[16]) {
    std::string s;
    char two[3];
    for (int i = 0; i < 16; i++) {
        snprintf(two, sizeof two, "%02x", a[i]);
        s += two;
    }
    return s;
}

TEST(Addresses, Ipv6TextsReadAndWrittenBack) {
    // Written forms are lowercase, drop leading zeros, and replace the longest run of zero groups
    // with "::" (the first run when two runs tie). A single zero group stays. Only ::ffff:
    // addresses keep a dotted IPv4 tail. Zone suffixes, trailing spaces and group counts other
    // than eight are refused.
    const text_case cases[] = {
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"2001:DB8::7", "2001:db8::7"},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // the first of two equal runs
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"}, // one zero group stays
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},                // the longest run
        {"fe80::1:2:3:4", "fe80::1:2:3:4"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"::FFFF:c000:0201", "::ffff:192.0.2.1"},
        {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"", nullptr},
        {":", nullptr},
        {":::", nullptr},
        {":1::", nullptr},
        {"1::2::3", nullptr},
        {"1:2:3:4:5:6:7", nullptr},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"1:2:3:4::5:6:7:8", nullptr},
        {"12345::", nullptr},
        {"1:", nullptr},
        {"g::", nullptr},
        {"::1.2.3", nullptr},
        {"::256.1.1.1", nullptr},
        {"::1.2.3.4:5", nullptr},
        {"1.2.3.4", nullptr},
        {"fe80::1%eth0", nullptr},
        {"::1 ", nullptr},
    };
    for (const text_case &c : cases) {
        uint8_t a[16];
        // The 0xee fill makes any bytes that a refused parse wrote visible in the failure message.
        memset(a, 0xee, sizeof a);
        int parsed = ipv6_parse(c.in, strlen(c.in), a);
        if (c.out == nullptr) {
            EXPECT_EQ(parsed, -1) << "[" << c.in << "] read as " << hex_of(a);
            continue;
        }
        ASSERT_EQ(parsed, 0) << "[" << c.in << "]";
        char text[ADDRESS_TEXT_SIZE];
        EXPECT_STREQ(ipv6_to_text(a, text), c.out) << c.in;
    }
    // The length bounds the text: what follows it is not read.
    uint8_t a[16];
    // Only the first 3 bytes, "::1", are read, and the "]:80" after them is ignored.
    ASSERT_EQ(ipv6_parse("::1]:80", 3, a), 0);
    EXPECT_EQ(hex_of(a), "00000000000000000000000000000001");
    // The longest text form fits.
    const uint8_t wide[16] = {0xffu, 0xffu, 0xffu, 0xffu, 0xffu, 0xffu, 0xffu, 0xffu,
                              0xffu, 0xffu, 0xffu, 0xffu, 0xffu, 0xffu, 0xffu, 0xffu};
    char text[ADDRESS_TEXT_SIZE];
    EXPECT_STREQ(ipv6_to_text(wide, text), "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
}

TEST(Addresses, RecordsOfBothFamilies) {
    usa a;
    char text[ADDRESS_TEXT_SIZE];
    // The address is given in host order, so 0xc0000201 writes back as 192.0.2.1. The port is
    // stored in network order, and net_to_host16 turns it back into 8080.
    usa_set_ipv4(&a, 0xc0000201u, 8080);
    // The record length is 16 for IPv4 and 28 for IPv6.
    EXPECT_EQ(a.len, 16);
    EXPECT_EQ(a.sin.family, ADDRESS_FAMILY_IPV4);
    EXPECT_EQ(net_to_host16(a.sin.port), 8080);
    EXPECT_STREQ(usa_to_text(&a, text), "192.0.2.1");
    EXPECT_EQ(usa_ipv4_host(&a), 0xc0000201u);

    uint8_t v6[16];
    ASSERT_EQ(ipv6_parse("2001:db8::5", 11, v6), 0);
    usa_set_ipv6(&a, v6, 443);
    EXPECT_EQ(a.len, 28);
    EXPECT_EQ(a.sin6.family, ADDRESS_FAMILY_IPV6);
    // The port is read through the IPv4 view, which works because both families keep it in the
    // same place.
    EXPECT_EQ(net_to_host16(a.sin.port), 443) << "the port sits where IPv4 has it";
    EXPECT_STREQ(usa_to_text(&a, text), "2001:db8::5");
    uint32_t ip = 7;
    // The address is not IPv4-mapped, so usa_ipv4 refuses it and usa_ipv4_host gives 0.
    EXPECT_FALSE(usa_ipv4(&a, &ip));
    EXPECT_EQ(usa_ipv4_host(&a), 0u);

    ASSERT_EQ(ipv6_parse("::ffff:10.1.2.3", 15, v6), 0);
    usa_set_ipv6(&a, v6, 443);
    EXPECT_TRUE(usa_ipv4(&a, &ip));
    EXPECT_EQ(ip, 0x0a010203u);
    EXPECT_STREQ(usa_to_text(&a, text), "::ffff:10.1.2.3");

    // A record never filled in is the IPv4 any-address (connection-less lines).
    usa zero{};
    EXPECT_STREQ(usa_to_text(&zero, text), "0.0.0.0");
}

} // namespace
