// The IP access list: verdicts of well-formed lists, reasons for bad ones.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "unit/webserver/core_fixture.h"
#include "webserver/config/config.h"
#include "webserver/server/access_list.h"

// One list, one client address and the verdict expected for that client: 1 for allowed, 0 for
// denied.
struct acl_case {
    const char *list;
    const char *client;
    int expected;
};

static uint32_t ip(const char *dotted) {
    unsigned a, b, c, d;
    sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
    return a << 24 | b << 16 | c << 8 | d;
}

TEST(CoreAcl, VerdictsOfWellFormedLists) {
    bare_context bc;
    const acl_case cases[] = {
        {"+192.168.1.0/24", "192.168.1.77", 1},
        {"+192.168.1.0/24", "10.0.0.1", 0},
        {"+192.168.1.5/24", "192.168.1.5", 0},
        {"+192.168.1.5/24", "192.168.1.77", 0},
        {"-0.0.0.0/0,+10.0.0.0/8", "10.2.3.4", 1},
        {"-0.0.0.0/0,+10.0.0.0/8", "11.0.0.1", 0},
        {"+10.0.0.0/8,-0.0.0.0/0", "10.2.3.4", 0},
        {"+0.0.0.0/0", "203.0.113.9", 1},
        {"+1.2.3.4", "1.2.3.4", 1},
        {"+1.2.3.4", "1.2.3.5", 0},
        {"+1.2.3.4,", "1.2.3.4", 1},
        {"-1.2.3.4,+1.2.3.4", "1.2.3.4", 1},
        {"+255.255.255.255/32", "255.255.255.255", 1},
        {"", "1.2.3.4", 0},
    };
    for (const acl_case &c : cases) {
        // For a well-formed list check_acl gives only 1 or 0, and it must log nothing, which the
        // check after the loop confirms.
        EXPECT_EQ(check_acl(bc.ctx, c.list, ip(c.client)), c.expected) << c.list << " " << c.client;
    }
    EXPECT_TRUE(take_messages().empty());
}

// Each malformed list makes check_acl return -1 and log exactly one message. The message names the
// fault and, where it has one, quotes the offending entry. An entry after a comma is quoted alone,
// so a leading blank or an empty entry is reported as a bad flag.
TEST(CoreAcl, MalformedListsAreRefusedWithTheirReason) {
    bare_context bc;
    struct {
        const char *list;
        const char *message;
    } cases[] = {
        {"+1.2.3.4/33", "check_acl: bad subnet mask: 33 [+1.2.3.4/33]"},
        {"+1.2.3.4/-1", "check_acl: bad subnet mask: -1 [+1.2.3.4/-1]"},
        {"*1.2.3.4", "check_acl: flag must be + or -: [*1.2.3.4]"},
        {"+256.1.1.1", "check_acl: bad ip address: [+256.1.1.1]"},
        {"+1.2.3.4,-1.2.3.256/8", "check_acl: bad ip address: [-1.2.3.256/8]"},
        {"+1.2.3", "check_acl: subnet must be [+|-]x.x.x.x[/x]"},
        {"+1.2.3.4, -5.6.7.8", "check_acl: flag must be + or -: [ -5.6.7.8]"},
        {"+1.2.3.4,,+5.6.7.8", "check_acl: flag must be + or -: [,+5.6.7.8]"},
    };
    for (const auto &c : cases) {
        // The client address plays no part here: parsing fails before any entry is matched.
        EXPECT_EQ(check_acl(bc.ctx, c.list, ip("1.2.3.4")), -1) << c.list;
        auto messages = take_messages();
        ASSERT_EQ(messages.size(), 1u) << c.list;
        EXPECT_EQ(messages[0], c.message);
    }
    // The parsed form: rules for a list that parses, none for one that does not.
    acl_rule *rules = nullptr;
    int32_t count = 0;
    char message[256];
    // acl_parse hands the caller a rule array that is released with free. It returns 0 and the
    // entry count on success, and on failure -1 with rules left null and the same text check_acl
    // logs.
    ASSERT_EQ(acl_parse("-0.0.0.0/0,+10.0.0.0/8", &rules, &count, message, sizeof message), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(acl_allows(rules, count, ip("10.1.1.1")), 1);
    EXPECT_EQ(acl_allows(rules, count, ip("11.1.1.1")), 0);
    free(rules);
    EXPECT_EQ(acl_parse("+1.2.3.4/40", &rules, &count, message, sizeof message), -1);
    EXPECT_EQ(rules, nullptr);
    EXPECT_STREQ(message, "check_acl: bad subnet mask: 40 [+1.2.3.4/40]");
}

// IPv6 entries judge IPv6 clients, IPv4 entries IPv4 clients and IPv4-mapped
// ones (::ffff:a.b.c.d); a client no entry of its family covers is denied.
TEST(CoreAcl, EntriesOfBothFamilies) {
    // The mask arithmetic works bit by bit, not by whole groups. A /31 on 2001:db8:: also covers
    // 2001:db9::, while a /33 excludes 2001:db8:8000::. A /10 on fe80:: ends below fec0::. Hex
    // digits match regardless of case. A later single-address deny overrides an earlier subnet
    // allow.
    const acl_case cases[] = {
        {"+::1/128", "::1", 1},
        {"+::1", "::1", 1},
        {"+::1", "::2", 0},
        {"-::/0", "::1", 0},
        {"+::/0", "2001:db8::1", 1},
        {"-0.0.0.0/0,+::1/128", "::1", 1},
        {"-0.0.0.0/0,+::1/128", "127.0.0.1", 0},
        {"+0.0.0.0/0", "::1", 0},
        {"+::/0", "10.0.0.1", 0},
        {"+2001:db8::/32", "2001:db8:ffff::9", 1},
        {"+2001:db8::/32", "2001:db9::9", 0},
        {"+2001:db8::/31", "2001:db9::9", 1},
        {"+2001:db8::/33", "2001:db8:8000::1", 0},
        {"+2001:db8::1/32", "2001:db8::1", 0}, // as for IPv4: bits outside the mask never match
        {"+fe80::/10", "febf::1", 1},
        {"+fe80::/10", "fec0::1", 0},
        {"-::/0,+2001:db8::/32,-2001:db8::bad", "2001:db8::bad", 0},
        {"+2001:DB8::A", "2001:db8::a", 1},
        {"+10.0.0.0/8", "::ffff:10.1.2.3", 1},
        {"+::ffff:10.1.2.3", "::ffff:10.1.2.3", 0}, // judged by the IPv4 entries alone
        {"-0.0.0.0/0", "::ffff:10.1.2.3", 0},
    };
    char message[256];
    for (const acl_case &c : cases) {
        acl_rule *rules = nullptr;
        int32_t count = 0;
        // Every list in this table parses, so a failure stops the case and prints acl_parse's
        // message.
        ASSERT_EQ(acl_parse(c.list, &rules, &count, message, sizeof message), 0) << message;
        usa peer;
        uint8_t v6[16];
        // A client text that parses as IPv6, including the ::ffff: mapped form, becomes an IPv6
        // peer. Any other text is taken as dotted IPv4.
        if (ipv6_parse(c.client, strlen(c.client), v6) == 0)
            usa_set_ipv6(&peer, v6, 1234);
        else
            usa_set_ipv4(&peer, ip(c.client), 1234);
        // acl_allows_address picks the entries of the peer's family, which lets the same rule
        // array answer both kinds of clients.
        EXPECT_EQ(acl_allows_address(rules, count, &peer), c.expected)
            << c.list << " " << c.client;
        free(rules);
    }

    // A bare_context is needed here so that check_acl's messages can be collected with
    // take_messages.
    bare_context bc;
    struct {
        const char *list;
        const char *message;
    } bad[] = {
        {"+::1/129", "check_acl: bad subnet mask: 129 [+::1/129]"},
        {"+::1/", "check_acl: bad subnet mask:  [+::1/]"},
        {"+::1/6x", "check_acl: bad subnet mask: 6x [+::1/6x]"},
        {"+::1/-1", "check_acl: bad subnet mask: -1 [+::1/-1]"},
        {"*::1", "check_acl: flag must be + or -: [*::1]"},
        {"::1", "check_acl: flag must be + or -: [::1]"},
        {"+::g", "check_acl: bad ip address: [+::g]"},
        {"+1::2::3/64", "check_acl: bad ip address: [+1::2::3/64]"},
        {"+127.0.0.1,+::1 ", "check_acl: bad ip address: [+::1 ]"},
        {"+1.2.3:4", "check_acl: bad ip address: [+1.2.3:4]"},
    };
    for (const auto &c : bad) {
        EXPECT_EQ(check_acl(bc.ctx, c.list, ip("1.2.3.4")), -1) << c.list;
        auto messages = take_messages();
        ASSERT_EQ(messages.size(), 1u) << c.list;
        EXPECT_EQ(messages[0], c.message);
    }
}
