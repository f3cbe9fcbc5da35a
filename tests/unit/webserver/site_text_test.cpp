// Dates, range lists and HTML escaping: the pure text functions of the site
// handlers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "site_fixture.h"
#include "webserver/html_escape.h"
#include "webserver/http_date.h"
#include "webserver/ranges.h"

using site_test::local_seconds;

TEST(SiteHttpDate, FourFormatsAndTheYearRule) {
    struct {
        const char *text;
        int64_t want;
    } cases[] = {
        {"Sat, 12 Dec 2026 13:41:35 GMT", local_seconds(2026, 12, 12, 13, 41, 35)},
        {"Sat, 12 Dec 2026 13:41:35", local_seconds(2026, 12, 12, 13, 41, 35)},
        {"12/Dec/2026 13:41:35", local_seconds(2026, 12, 12, 13, 41, 35)},
        {"12 Dec 2026 13:41:35", local_seconds(2026, 12, 12, 13, 41, 35)},
        {"12-Dec-2026 13:41:35", local_seconds(2026, 12, 12, 13, 41, 35)},
        {"12-Dec-26 13:41:35", local_seconds(2026, 12, 12, 13, 41, 35)},
        {"01 Jan 99 00:00:00", local_seconds(1999, 1, 1, 0, 0, 0)},
        {"01 Jan 70 10:00:00", local_seconds(1970, 1, 1, 10, 0, 0)},
        {"01 Feb 69 00:00:00", local_seconds(2069, 2, 1, 0, 0, 0)},
        {"31 Jan 2026 25:00:00", local_seconds(2026, 2, 1, 1, 0, 0)}, // normalised
        // Month names are case-sensitive; what no format reads is day 0 of 2000.
        {"12 dec 2026 13:41:35", local_seconds(1999, 12, 31, 0, 0, 0)},
        {"12 Dec 2026", local_seconds(1999, 12, 31, 0, 0, 0)},
        {"yesterday", local_seconds(1999, 12, 31, 0, 0, 0)},
        {"", local_seconds(1999, 12, 31, 0, 0, 0)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse_http_date(c.text), c.want) << c.text;
}

TEST(SiteHttpDate, WrittenDatesReadBack) {
    for (int64_t t : {int64_t{0} + 86400, int64_t{1700000000}, int64_t{1797083010}}) {
        char text[DATE_TEXT_SIZE];
        format_http_date(text, sizeof(text), t);
        EXPECT_EQ(parse_http_date(text), t) << text;
        EXPECT_EQ(text[3], ',') << text;
    }
    char text[DATE_TEXT_SIZE];
    format_local_date(text, sizeof(text), "%d-%b-%Y %H:%M", local_seconds(2026, 12, 7, 14, 5, 9));
    EXPECT_STREQ(text, "07-Dec-2026 14:05");
}

namespace {

struct range_case {
    const char *list;
    uint64_t size;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    int last;
};

} // namespace

TEST(SiteRanges, ListsOfRanges) {
    const std::string many_zeros = std::string(70, '0') + "5-9";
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
        // Past the end: the end is clamped, also below the start; no 416.
        {"20000-30000", 10000, {{20000, 9999}}, RANGE_END},
        {"20000-", 10000, {{9999, 9999}}, RANGE_END},
        {"-20000", 10000, {{9999, 9999}}, RANGE_END},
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
        while ((result = next_byte_range(&cursor, c.size, &r)) == RANGE_FOUND && guard++ < 100)
            got.emplace_back(r.start, r.end);
        EXPECT_EQ(got, c.ranges) << "[" << c.list << "]";
        EXPECT_EQ(result, c.last) << "[" << c.list << "]";
    }
}

TEST(SiteHtmlEscape, MarkupBytesBecomeReferences) {
    char out[128];
    EXPECT_EQ(html_escape("a<b>&\"' c", out, sizeof(out)), 28u);
    EXPECT_STREQ(out, "a&lt;b&gt;&amp;&quot;&#39; c");
    EXPECT_EQ(html_escape("plain name.txt", out, sizeof(out)), 14u);
    EXPECT_STREQ(out, "plain name.txt");

    // A reference that does not fit is left out whole; the needed length stays.
    char small[6];
    EXPECT_EQ(html_escape("a<b", small, sizeof(small)), 6u);
    EXPECT_STREQ(small, "a&lt;");
    char smaller[5];
    EXPECT_EQ(html_escape("a<b", smaller, sizeof(smaller)), 6u);
    EXPECT_STREQ(smaller, "a");

    char *dup = html_escape_dup("<x y='1'>");
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup, "&lt;x y=&#39;1&#39;&gt;");
    free(dup);
    EXPECT_EQ(html_escape_dup(nullptr), nullptr);
}
