// Range lists (RFC 7233): parsing, clamping, merging and bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webserver/handlers/ranges.h"

namespace {

// Each pair is an inclusive start and end byte; last is the final code returned, or the verdict of
// the whole list.
struct range_case {
    const char *list;
    uint64_t size;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    int last;
};

// Joins n copies with commas: repeat("0-0", 3) is "0-0,0-0,0-0".
std::string repeat(const std::string &item, int n) {
    std::string s;
    for (int i = 0; i < n; i++)
        s += (i ? "," : "") + item;
    return s;
}

} // namespace

TEST(SiteRanges, OneRangeAtATime) {
    const std::string many_zeros = std::string(70, '0') + "5-9";
    // 5 << 30 is 5368709120, above 32 bits, so offsets must be kept in 64 bits: "-10" gives
    // 5368709110 to 5368709119.
    const uint64_t big = 5ull << 30;
    // "-500" asks for the last 500 bytes, 9500 to 9999; a reversed "99-0" becomes 0 to 99, and
    // ends past the file are cut to size - 1.
    const range_case cases[] = {
        {"0-99", 10000, {{0, 99}}, RANGE_END},
        {"-500", 10000, {{9500, 9999}}, RANGE_END},
        {"9000-", 10000, {{9000, 9999}}, RANGE_END},
        {"99-0", 10000, {{0, 99}}, RANGE_END},
        {"0-20000", 10000, {{0, 9999}}, RANGE_END},
        {"0-9, 20-29", 10000, {{0, 9}, {20, 29}}, RANGE_END},
        {" 1 - 2 ,\t3-4 ", 10000, {{1, 2}, {3, 4}}, RANGE_END},
        {"-", 10000, {}, RANGE_EMPTY_SUFFIX},
        {"- ", 10000, {}, RANGE_EMPTY_SUFFIX},
        {"5", 10000, {}, RANGE_NO_HYPHEN},
        {"0-9,5", 10000, {{0, 9}}, RANGE_NO_HYPHEN},
        {"0-9,-", 10000, {{0, 9}}, RANGE_EMPTY_SUFFIX},
        {"", 10000, {}, RANGE_END},
        // Bytes that belong to no range are dropped without a part of their own.
        {"x", 10000, {}, RANGE_END},
        {"0-9,x", 10000, {{0, 9}}, RANGE_END},
        {"x0-9;y,1-1", 10000, {{0, 9}, {1, 1}}, RANGE_END},
        // A suffix longer than the file is the whole file.
        {"-20000", 10000, {{0, 9999}}, RANGE_END},
        {many_zeros.c_str(), 10000, {{0, 9}}, RANGE_END},
        {"5368709000-5368709119", big, {{5368709000ull, 5368709119ull}}, RANGE_END},
        {"-10", big, {{big - 10, big - 1}}, RANGE_END},
    };
    for (const range_case &c : cases) {
        const char *cursor = c.list;
        std::vector<std::pair<uint64_t, uint64_t>> got;
        byte_range r;
        int result;
        int guard = 0;
        // next_byte_range advances the cursor and returns RANGE_FOUND per range; the loop stops at
        // the first other code, and guard caps it at about 100 ranges.
        while ((result = next_byte_range(&cursor, c.size, &r)) == RANGE_FOUND && guard++ < 100)
            got.emplace_back(r.start, r.end);
        EXPECT_EQ(got, c.ranges) << "[" << c.list << "]";
        EXPECT_EQ(result, c.last) << "[" << c.list << "]";
    }
}

TEST(SiteRanges, UnsatisfiableAfterClamping) {
    // Nothing of the file in it, also for an empty file (no wrap below 0).
    const struct {
        const char *list;
        uint64_t size;
    } cases[] = {
        {"20000-30000", 10000}, {"30000-20000", 10000}, {"10000-", 10000},
        {"-0", 10000},          {"0-0", 0},             {"-1", 0},
        {"0-", 0},              {"5-2", 0},
    };
    for (const auto &c : cases) {
        const char *cursor = c.list;
        byte_range r;
        EXPECT_EQ(next_byte_range(&cursor, c.size, &r), RANGE_UNSATISFIABLE) << c.list;
        // The cursor is at the end of the list, so the whole range text was consumed before the
        // code came back.
        EXPECT_EQ(*cursor, '\0') << c.list;
    }
}

TEST(SiteRanges, WholeListsMergedAndBounded) {
    const std::string hundred = repeat("0-0", 100);
    const std::string hundred_and_one = repeat("0-0", 101);
    const std::string many_open = repeat("0-", 2000);
    // These cases give the whole file for more than 100 ranges or for lengths that add up to more
    // than the file (5001 + 5000 > 10000), while one range equal to the file stays satisfiable.
    const range_case cases[] = {
        {"0-99", 10000, {{0, 99}}, RANGES_SATISFIABLE},
        {"0-9,20-29", 10000, {{0, 9}, {20, 29}}, RANGES_SATISFIABLE},
        // The order asked is kept; touching ranges become one.
        {"20-29,0-9", 10000, {{20, 29}, {0, 9}}, RANGES_SATISFIABLE},
        {"0-9,10-19", 10000, {{0, 19}}, RANGES_SATISFIABLE},
        {"0-9,5-14", 10000, {{0, 14}}, RANGES_SATISFIABLE},
        {"50-59,0-9,8-52", 10000, {{0, 59}}, RANGES_SATISFIABLE},
        {"100-109,0-9,200-209,5-105", 10000, {{0, 109}, {200, 209}}, RANGES_SATISFIABLE},
        {"5-5,-1,0-0", 10000, {{5, 5}, {9999, 9999}, {0, 0}}, RANGES_SATISFIABLE},
        // Unsatisfiable ranges are dropped while another one is left.
        {"20000-,0-9", 10000, {{0, 9}}, RANGES_SATISFIABLE},
        {"20000-30000", 10000, {}, RANGES_UNSATISFIABLE},
        {"0-5,-3", 0, {}, RANGES_UNSATISFIABLE},
        {hundred.c_str(), 10000, {{0, 0}}, RANGES_SATISFIABLE},
        {hundred_and_one.c_str(), 10000, {}, RANGES_WHOLE_FILE},
        {many_open.c_str(), 1400, {}, RANGES_WHOLE_FILE},
        {"0-,0-", 10000, {}, RANGES_WHOLE_FILE},
        {"0-9999", 10000, {{0, 9999}}, RANGES_SATISFIABLE},
        {"0-5000,5000-9999", 10000, {}, RANGES_WHOLE_FILE},
        {"", 10000, {}, RANGES_NONE},
        {"x", 10000, {}, RANGES_NONE},
        {"-", 10000, {}, RANGES_EMPTY_SUFFIX},
        {"5", 10000, {}, RANGES_NO_HYPHEN},
        {"0-9,5", 10000, {{0, 9}}, RANGES_SATISFIABLE},
    };
    for (const range_case &c : cases) {
        byte_range_set set;
        // The set keeps the order asked; ranges that overlap or touch merge at the place of their
        // earliest part, so "100-109,0-9,200-209,5-105" gives 0-109 then 200-209.
        int verdict = parse_byte_ranges(c.list, c.size, &set);
        EXPECT_EQ(verdict, c.last) << "[" << c.list << "]";
        // Only a satisfiable verdict fills the set, so other verdicts are checked by code alone;
        // "0-9,5" is still satisfiable because a range was found before the hyphenless item.
        if (verdict != RANGES_SATISFIABLE) continue;
        std::vector<std::pair<uint64_t, uint64_t>> got;
        for (int i = 0; i < set.count; i++)
            got.emplace_back(set.ranges[i].start, set.ranges[i].end);
        EXPECT_EQ(got, c.ranges) << "[" << c.list << "]";
    }
}

