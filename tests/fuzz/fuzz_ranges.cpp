// fuzz_ranges - the list of a Range header ("bytes=" already taken off)
// against a file size: every range read lies inside the file, and the set to
// send is bounded: at most 100 ranges, none touching another, adding up to
// no more than the file.
#include "fuzz_support.h"
#include "webserver/handlers/ranges.h"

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
    for (;;) {
        const char *before = cursor;
        int result = next_byte_range(&cursor, file_size, &range);
        FUZZ_CHECK(cursor >= list.c_str() && cursor <= end);
        if (result == RANGE_FOUND) {
            FUZZ_CHECK(range.start <= range.end && range.end < file_size);
        } else if (result != RANGE_UNSATISFIABLE) {
            break;
        }
        FUZZ_CHECK(cursor > before); // every range read consumes text
    }

    static byte_range_set set;
    int verdict = parse_byte_ranges(list.c_str(), file_size, &set);
    FUZZ_CHECK(verdict == RANGES_NO_HYPHEN || verdict == RANGES_EMPTY_SUFFIX ||
               verdict == RANGES_NONE || verdict == RANGES_SATISFIABLE ||
               verdict == RANGES_WHOLE_FILE || verdict == RANGES_UNSATISFIABLE);
    if (verdict == RANGES_SATISFIABLE) {
        FUZZ_CHECK(set.count >= 1 && set.count <= MAX_BYTE_RANGES);
        uint64_t total = 0;
        for (int i = 0; i < set.count; i++) {
            const byte_range &r = set.ranges[i];
            FUZZ_CHECK(r.start <= r.end && r.end < file_size);
            total += r.end - r.start + 1;
            for (int j = 0; j < i; j++) {
                const byte_range &q = set.ranges[j];
                FUZZ_CHECK(r.start > q.end + 1 || q.start > r.end + 1);
            }
        }
        FUZZ_CHECK(total <= file_size);
    }
    return 0;
}
