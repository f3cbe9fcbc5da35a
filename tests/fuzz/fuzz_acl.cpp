// fuzz_acl - the "acl" list against a client address: 1, 0 or -1 for a
// malformed list, and the option's setter agrees with the checker on syntax.
#include "fuzz_support.h"
#include "webserver/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    uint32_t address = static_cast<uint32_t>(data[0]) << 24 | static_cast<uint32_t>(data[1]) << 16 |
                       static_cast<uint32_t>(data[2]) << 8 | static_cast<uint32_t>(data[3]);
    std::string list = fuzz::text(data + 4, size - 4);
    websvr_context *ctx = fuzz::context();
    int verdict = check_acl(ctx, list.c_str(), address);
    FUZZ_CHECK(verdict == 1 || verdict == 0 || verdict == -1);
    FUZZ_CHECK(set_acl_option(ctx, list.c_str()) == (verdict == -1 ? 0 : 1));
    return 0;
}
