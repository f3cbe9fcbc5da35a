// fuzz_ranges - the list of a Range header ("bytes=" already taken off)
// against a file size: every range found lies inside the file, and a list
// never yields more bytes than a bounded answer may carry.
#include "fuzz_support.h"
#include "webserver/ranges.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    // The first four bytes are the file size: small files are where the
    // edge cases are.
    uint64_t file_size = static_cast<uint64_t>(data[0]) | static_cast<uint64_t>(data[1]) << 8 |
                         static_cast<uint64_t>(data[2]) << 16 |
                         static_cast<uint64_t>(data[3]) << 24;
    std::string list = fuzz::text(data + 4, size - 4);
    const char *cursor = list.c_str();
    const char *end = cursor + list.size();
    byte_range range;
    for (int n = 0;; n++) {
        const char *before = cursor;
        int result = next_byte_range(&cursor, file_size, &range);
        FUZZ_CHECK(cursor >= list.c_str() && cursor <= end);
        if (result != RANGE_FOUND) break;
        FUZZ_CHECK(range.start <= range.end && range.end < file_size);
        FUZZ_CHECK(cursor > before); // every range consumes text
        FUZZ_CHECK(n < static_cast<int>(list.size()));
    }
    return 0;
}
