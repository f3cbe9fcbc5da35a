// fuzz_http_date - dates as clients send them in If-Modified-Since: any text
// reads as some time; a time of years 1970 to 9999 formats into the date
// buffer and reads back as itself.
#include "fuzz_support.h"
#include "webserver/core/http_date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input = fuzz::text(data, size);
    int64_t t = parse_http_date(input.c_str());
    char buf[DATE_TEXT_SIZE];
    format_http_date(buf, sizeof buf, t);
    FUZZ_CHECK(strlen(buf) < sizeof buf);
    const int64_t last_second_of_9999 = 253402300799;
    if (t >= 0 && t <= last_second_of_9999) {
        FUZZ_CHECK(buf[0] != '\0' && parse_http_date(buf) == t);
    }
    return 0;
}
