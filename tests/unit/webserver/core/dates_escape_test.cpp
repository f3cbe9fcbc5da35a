// HTTP dates and HTML escaping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/webserver/site_fixture.h"
#include "webserver/core/html_escape.h"
#include "webserver/core/http_date.h"
#include "platform/local_time.h"

using site_test::local_seconds;

// The accepted forms are: weekday with GMT, weekday without GMT, the slash form, the space form,
// and the dash form with a four- or two-digit year. Hours past 23 and day 0 carry into the
// neighbouring days. Two-digit 70 and 99 land in the 1900s, while 69 lands after 2000.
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
    // Every case is checked, and a failure prints the input text.
    for (const auto &c : cases)
        EXPECT_EQ(parse_http_date(c.text), c.want) << c.text;
}

// Each instant is formatted, compared, then parsed back to the same value. The cases include a
// negative time, a leap day and the last second of year 9999.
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
    // Ten bytes cannot hold the date, so the buffer is left empty rather than holding a cut date.
    char small[10];
    format_http_date(small, sizeof(small), 0);
    EXPECT_STREQ(small, "");

    char now_text[DATE_TEXT_SIZE];
    // The formatted current time has whole seconds, so it must lie between two clock readings
    // taken around it, equality included.
    int64_t before = wall_clock_seconds();
    format_http_date_now(now_text, sizeof(now_text));
    int64_t read = parse_http_date(now_text);
    EXPECT_GE(read, before);
    EXPECT_LE(read, wall_clock_seconds());

    char text[DATE_TEXT_SIZE];
    // local_seconds builds the instant from a local calendar time, so the local formatter shows
    // that same wall clock whatever the time zone.
    format_local_date(text, sizeof(text), "%d-%b-%Y %H:%M", local_seconds(2026, 12, 7, 14, 5, 9));
    EXPECT_STREQ(text, "07-Dec-2026 14:05");
}

TEST(SiteHtmlEscape, MarkupBytesBecomeReferences) {
    char out[128];
    // The result is the full escaped length: 1 for a, 4 for &lt;, 1 for b, 4 for &gt;, 5 for
    // &amp;, 6 for &quot;, 5 for &#39;, then 1 each for the space and c, which gives 28.
    EXPECT_EQ(html_escape("a<b>&\"' c", out, sizeof(out)), 28u);
    EXPECT_STREQ(out, "a&lt;b&gt;&amp;&quot;&#39; c");
    EXPECT_EQ(html_escape("plain name.txt", out, sizeof(out)), 14u);
    EXPECT_STREQ(out, "plain name.txt");

    // A reference that does not fit is left out whole; the needed length stays.
    char small[6];
    // a<b needs 6 characters. Six bytes hold "a&lt;" plus the terminator, so b is dropped; five
    // bytes leave room for only 4 characters, so &lt; is dropped whole.
    EXPECT_EQ(html_escape("a<b", small, sizeof(small)), 6u);
    EXPECT_STREQ(small, "a&lt;");
    char smaller[5];
    EXPECT_EQ(html_escape("a<b", smaller, sizeof(smaller)), 6u);
    EXPECT_STREQ(smaller, "a");

    // The copy is heap-allocated and released with free; a null input yields null.
    char *dup = html_escape_dup("<x y='1'>");
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup, "&lt;x y=&#39;1&#39;&gt;");
    free(dup);
    EXPECT_EQ(html_escape_dup(nullptr), nullptr);
}
