// fuzz_acl - the "acl" list against a client address: 1, 0 or -1 for a
// malformed list; the parsed rules give the same verdict, for the address
// record too and for the address as an IPv4-mapped IPv6 one, and a list that
// does not parse yields no rules to admit anyone with. A list that reads as
// an IPv6 address reads back the same from its written form.
#include <cstring>

#include "fuzz_support.h"
#include "platform/net.h"
#include "webserver/config/config.h"
#include "webserver/core/log.h"
#include "webserver/server/access_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    uint32_t address = static_cast<uint32_t>(data[0]) << 24 | static_cast<uint32_t>(data[1]) << 16 |
                       static_cast<uint32_t>(data[2]) << 8 | static_cast<uint32_t>(data[3]);
    std::string list = fuzz::text(data + 4, size - 4);
    websvr_context *ctx = fuzz::context();
    int verdict = check_acl(ctx, list.c_str(), address);
    FUZZ_CHECK(verdict == 1 || verdict == 0 || verdict == -1);
    acl_rule *rules = nullptr;
    int32_t count = 0;
    char message[512];
    int parsed = acl_parse(list.c_str(), &rules, &count, message, sizeof message);
    FUZZ_CHECK((parsed == -1) == (verdict == -1));
    FUZZ_CHECK(parsed == 0 || (rules == nullptr && count == 0));
    if (parsed == 0) {
        FUZZ_CHECK(acl_allows(rules, count, address) == verdict);
        usa peer;
        usa_set_ipv4(&peer, address, 80);
        FUZZ_CHECK(acl_allows_address(rules, count, &peer) == verdict);
        const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff,
                                    data[0], data[1], data[2], data[3]};
        usa_set_ipv6(&peer, mapped, 80);
        FUZZ_CHECK(acl_allows_address(rules, count, &peer) == verdict);
        const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                                0,    0,    0,    0,    data[0], data[1], data[2], data[3]};
        usa_set_ipv6(&peer, v6, 80);
        int v6_verdict = acl_allows_address(rules, count, &peer);
        FUZZ_CHECK(v6_verdict == 0 || v6_verdict == 1);
    }
    free(rules);
    uint8_t read[16], reread[16];
    if (ipv6_parse(list.data(), list.size(), read) == 0) {
        char text[ADDRESS_TEXT_SIZE];
        ipv6_to_text(read, text);
        FUZZ_CHECK(ipv6_parse(text, strlen(text), reread) == 0 &&
                   memcmp(read, reread, sizeof read) == 0);
    }
    return 0;
}
