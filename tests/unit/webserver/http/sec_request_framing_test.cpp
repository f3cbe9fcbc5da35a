// Content-Length values: a plain decimal number of at most 63 bits, nothing else.
#include <gtest/gtest.h>

#include <cstdint>

#include "webserver/http/request_framing.h"

namespace {

// Each row gives a Content-Length text, whether parse_content_length accepts it (1 or 0) and the
// value it must yield. Leading zeros and surrounding blanks are accepted. The largest accepted
// value is INT64_MAX, and the text one above it is refused. Signs, hex, exponents, inner
// separators and blanks-only text are all refused.
TEST(RequestFraming, ContentLengthIsAPlainNumber) {
    struct {
        const char *text;
        int valid;
        uint64_t value;
    } cases[] = {
        {"0", 1, 0},
        {"5", 1, 5},
        {"007", 1, 7},
        {" 12\t", 1, 12},
        {"4294967296", 1, 4294967296u},
        {"9223372036854775807", 1, INT64_MAX},
        {"9223372036854775808", 0, 0},
        {"18446744073709551616", 0, 0},
        {"99999999999999999999999", 0, 0},
        {"", 0, 0},
        {" ", 0, 0},
        {"-1", 0, 0},
        {"+5", 0, 0},
        {"abc", 0, 0},
        {"0x10", 0, 0},
        {"12ab", 0, 0},
        {"1e3", 0, 0},
        {"5 5", 0, 0},
        {"5,5", 0, 0},
        {"1.0", 0, 0},
    };
    for (const auto &c : cases) {
        // The output starts at 12345 so the next check can show that a refused text leaves it
        // untouched.
        uint64_t value = 12345;
        EXPECT_EQ(parse_content_length(c.text, &value), c.valid) << "[" << c.text << "]";
        EXPECT_EQ(value, c.valid ? c.value : 12345u) << "[" << c.text << "]";
    }
}

} // namespace
