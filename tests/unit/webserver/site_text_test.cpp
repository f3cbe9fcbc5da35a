// Dates, range lists and HTML escaping: the pure text functions of the site
// handlers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "site_fixture.h"
#include "webserver/html_escape.h"
#include "webserver/http_date.h"
#include "webserver/ranges.h"
#include "platform/local_time.h"

using site_test::local_seconds;

// parse_http_date reads several layouts as UTC. Two-digit years 70 and above become 19xx and below
// 70 become 20xx (99→1999, 70→1970, 69→2069). Out-of-range hours and days are normalised.
TEST(SiteHttpDate, FourFormatsAndTheYearRuleInUtc) {
    const int64_t dec12 = 1797082895;      // 2026-12-12 13:41:35 UTC
    const int64_t fallback = 946598400;    // 1999-12-31 00:00:00 UTC
    struct {
        const char *text;
        int64_t want;
    } cases[] = {
        {"Sat, 12 Dec 2026 13:41:35 GMT", dec12},
        {"Sat, 12 Dec 2026 13:41:35", dec12},
        {"12/Dec/2026 13:41:35", dec12},
        {"12 Dec 2026 13:41:35", dec12},
        {"12-Dec-2026 13:41:35", dec12},
        {"12-Dec-26 13:41:35", dec12},
        {"01 Jan 99 00:00:00", 915148800},
        {"01 Jan 70 10:00:00", 36000},
        {"01 Feb 69 00:00:00", 3126902400},
        {"31 Jan 2026 25:00:00", 1769907600}, // carried into the next day
        {"00 Mar 2000 00:00:00", 951782400},  // day 0: the last of February
        // Month names are case-sensitive; what no format reads is day 0 of 2000.
        {"12 dec 2026 13:41:35", fallback},
        {"12 Dec 2026", fallback},
        {"yesterday", fallback},
        {"", fallback},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse_http_date(c.text), c.want) << c.text;
}

// Each time, including −1 and year 9999, is written as GMT text and read back to the same second.
TEST(SiteHttpDate, WrittenAsGmtAndReadBack) {
    struct {
        int64_t t;
        const char *text;
    } cases[] = {
        {86400, "Fri, 02 Jan 1970 00:00:00 GMT"},
        {1700000000, "Tue, 14 Nov 2023 22:13:20 GMT"},
        {1797083010, "Sat, 12 Dec 2026 13:43:30 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
        {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
    };
    for (const auto &c : cases) {
        char text[DATE_TEXT_SIZE];
        format_http_date(text, sizeof(text), c.t);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(parse_http_date(text), c.t) << text;
    }
    // The 29-character date plus its terminator does not fit in 10 bytes, so the result is an
    // empty string, not a truncated date.
    char small[10];
    format_http_date(small, sizeof(small), 0);
    EXPECT_STREQ(small, "");

    char now_text[DATE_TEXT_SIZE];
    // before and a second clock read after bracket the formatted "now", in whole seconds.
    int64_t before = wall_clock_seconds();
    format_http_date_now(now_text, sizeof(now_text));
    int64_t read = parse_http_date(now_text);
    EXPECT_GE(read, before);
    EXPECT_LE(read, wall_clock_seconds());

    char text[DATE_TEXT_SIZE];
    // local_seconds builds the time in the local zone, so this strftime-style output does not
    // depend on the machine's zone.
    format_local_date(text, sizeof(text), "%d-%b-%Y %H:%M", local_seconds(2026, 12, 7, 14, 5, 9));
    EXPECT_STREQ(text, "07-Dec-2026 14:05");
}

namespace {

// One case: the list text, the file size, the expected ranges in order, and the final result code.
struct range_case {
    const char *list;
    uint64_t size;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    int last;
};

// Joins n copies with commas: repeat("0-0", 3) gives "0-0,0-0,0-0".
std::string repeat(const std::string &item, int n) {
    std::string s;
    for (int i = 0; i < n; i++)
        s += (i ? "," : "") + item;
    return s;
}

} // namespace

// Each call takes one range from the cursor and clamps it to the file. An end past the size is cut
// to size − 1, reversed bounds are swapped, and -N gives the last N bytes.
TEST(SiteRanges, OneRangeAtATime) {
    const std::string many_zeros = std::string(70, '0') + "5-9";
    // 5 × 2^30 = 5368709120, so offsets past 32 bits are checked; 5368709119 is its last byte.
    const uint64_t big = 5ull << 30;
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
        // The guard ends the loop after 100 found ranges.
        while ((result = next_byte_range(&cursor, c.size, &r)) == RANGE_FOUND && guard++ < 100)
            got.emplace_back(r.start, r.end);
        EXPECT_EQ(got, c.ranges) << "[" << c.list << "]";
        EXPECT_EQ(result, c.last) << "[" << c.list << "]";
    }
}

// Every range here lies wholly outside the file, and the cursor is left at the end of the list.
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
        EXPECT_EQ(*cursor, '\0') << c.list;
    }
}

// Overlapping or touching ranges are merged into the earliest one. 100 ranges are accepted, 101
// give RANGES_WHOLE_FILE, as do two ranges that merge to the whole file; a single 0-9999 stays
// satisfiable.
TEST(SiteRanges, WholeListsMergedAndBounded) {
    const std::string hundred = repeat("0-0", 100);
    const std::string hundred_and_one = repeat("0-0", 101);
    const std::string many_open = repeat("0-", 2000);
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
        int verdict = parse_byte_ranges(c.list, c.size, &set);
        EXPECT_EQ(verdict, c.last) << "[" << c.list << "]";
        // Only a satisfiable verdict has ranges to compare.
        if (verdict != RANGES_SATISFIABLE) continue;
        std::vector<std::pair<uint64_t, uint64_t>> got;
        for (int i = 0; i < set.count; i++)
            got.emplace_back(set.ranges[i].start, set.ranges[i].end);
        EXPECT_EQ(got, c.ranges) << "[" << c.list << "]";
    }
}

TEST(SiteHtmlEscape, MarkupBytesBecomeReferences) {
    char out[128];
    // The return is the full escaped length without the terminator: 1 + 4 + 1 + 4 + 5 + 6 + 5 + 2
    // = 28.
    EXPECT_EQ(html_escape("a<b>&\"' c", out, sizeof(out)), 28u);
    EXPECT_STREQ(out, "a&lt;b&gt;&amp;&quot;&#39; c");
    EXPECT_EQ(html_escape("plain name.txt", out, sizeof(out)), 14u);
    EXPECT_STREQ(out, "plain name.txt");

    // A reference that does not fit is left out whole; the needed length stays.
    char small[6];
    // "a&lt;" is 5 bytes plus the terminator, which fits 6; the 'b' after it does not, and 6 is
    // still returned.
    EXPECT_EQ(html_escape("a<b", small, sizeof(small)), 6u);
    EXPECT_STREQ(small, "a&lt;");
    char smaller[5];
    // With 5 bytes, "&lt;" does not fit after "a", and output stops there, so 'b' is not written
    // either.
    EXPECT_EQ(html_escape("a<b", smaller, sizeof(smaller)), 6u);
    EXPECT_STREQ(smaller, "a");

    // The result is freed by the caller with free; a null input returns null.
    char *dup = html_escape_dup("<x y='1'>");
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup, "&lt;x y=&#39;1&#39;&gt;");
    free(dup);
    EXPECT_EQ(html_escape_dup(nullptr), nullptr);
}
