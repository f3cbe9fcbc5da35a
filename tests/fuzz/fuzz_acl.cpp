// fuzz_acl - the "acl" list against a client address: 1, 0 or -1 for a
// malformed list; the parsed rules give the same verdict, and a list that
// does not parse yields no rules to admit anyone with.
#include "fuzz_support.h"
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
    if (parsed == 0) FUZZ_CHECK(acl_allows(rules, count, address) == verdict);
    free(rules);
    return 0;
}
