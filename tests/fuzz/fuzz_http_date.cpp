// fuzz_http_date - dates as clients send them in If-Modified-Since: any text
// reads as some time, and that time formats back into the date buffer.
#include "fuzz_support.h"
#include "webserver/http_date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input = fuzz::text(data, size);
    int64_t t = parse_http_date(input.c_str());
    char buf[DATE_TEXT_SIZE];
    format_http_date(buf, sizeof buf, t);
    FUZZ_CHECK(strlen(buf) < sizeof buf);
    return 0;
}
