// Byte-string helpers, list iteration, matching and the legacy formatter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/net.h"
#include "platform/strings.h"

namespace {

// Forwards the variadic arguments to legacy_vsnprintf as a va_list and returns its result
// unchanged, so the tests can call the formatter with inline arguments.
int format_legacy(char *buf, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = legacy_vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

// The buffer is one byte larger than the size passed, and it is filled with '#' first, so buf[10]
// shows whether the formatter ever writes past its limit.
TEST(LegacyFormatter, ShortExactAndLongTexts) {
    char buf[11];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(9, format_legacy(buf, 10, "%s", "123456789"));
    EXPECT_STREQ("123456789", buf);

    memset(buf, '#', sizeof buf);
    // "12345678" plus "90" makes exactly ten characters, equal to size, so every byte is used for
    // text and the return is 10 rather than -1.
    EXPECT_EQ(10, format_legacy(buf, 10, "%s%d", "12345678", 90));
    EXPECT_EQ(0, memcmp(buf, "1234567890", 10));
    EXPECT_EQ('#', buf[10]) << "exactly-sized text must not write a terminator past size";

    memset(buf, '#', sizeof buf);
    // The text overflows the limit, so the expected result is -1 instead of the length the full
    // text would need.
    EXPECT_EQ(-1, format_legacy(buf, 10, "%s", "123456789012345678901234567890"));
    EXPECT_EQ('#', buf[10]);
}

// With a 5-byte buffer at most 4 characters are kept and a terminator always follows, so
// "abcdefgh" becomes "abcd". Shorter and empty sources are copied whole.
TEST(CopyBounded, CutsAndAlwaysTerminates) {
    char buf[5];
    copy_bounded(buf, "abcdefgh", sizeof buf);
    EXPECT_STREQ("abcd", buf);
    copy_bounded(buf, "ab", sizeof buf);
    EXPECT_STREQ("ab", buf);
    copy_bounded(buf, "", sizeof buf);
    EXPECT_STREQ("", buf);
}

// Only the sign of each result is checked, so any negative or positive magnitude passes. {"abcX",
// "ABCy"} compares equal with n 3 but gives -1 with n 4, since 'x' sorts before 'y' once case is
// folded.
TEST(CompareNocase, Table) {
    struct Case {
        const char *a, *b;
        size_t n;
        int sign; // sign of compare_nocase_n; n == 0 means compare_nocase
    };
    const Case cases[] = {
        {"Hello", "hELLO", 0, 0}, {"abc", "abd", 0, -1},
        {"abd", "ABC", 0, 1},     {"abc", "abcd", 0, -1},
        {"abcX", "ABCy", 3, 0},   {"abcX", "ABCy", 4, -1},
        {"", "", 0, 0},           {"Content-Length", "content-length", 14, 0},
    };
    for (const Case &c : cases) {
        // An n of 0 in the table selects the unbounded compare_nocase, so compare_nocase_n with
        // length zero is checked separately below.
        int r = c.n == 0 ? compare_nocase(c.a, c.b) : compare_nocase_n(c.a, c.b, c.n);
        // Folds any result into -1, 0 or 1. For r = 5 this is (1) - (0) = 1, and for r = -3 it is
        // (0) - (1) = -1.
        int sign = (r > 0) - (r < 0);
        EXPECT_EQ(c.sign, sign) << c.a << " vs " << c.b << " n=" << c.n;
    }
    // A length of zero compares no bytes, so even unlike strings count as equal.
    EXPECT_EQ(0, compare_nocase_n("abc", "xyz", 0));
    // lowercase_char takes a pointer to the byte rather than a char value, and for a null pointer
    // it yields 0.
    EXPECT_EQ('a', lowercase_char("A"));
    // The byte 0xc9 has no ASCII lowercase form, so it comes back unchanged as 201.
    EXPECT_EQ(0xc9, lowercase_char("\xc9")) << "bytes are taken as unsigned";
    EXPECT_EQ(0, lowercase_char(nullptr));
}

// dup_n stops after n bytes or at the end of the source, whichever comes first. Each result is
// released with free.
TEST(Duplicate, CopiesAtMostN) {
    char *p = dup_n("abcdef", 3);
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("abc", p);
    free(p);
    p = dup_n("ab", 5);
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("ab", p);
    free(p);
    p = dup_string("whole text");
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("whole text", p);
    free(p);
}

// The match is case-insensitive but covers the whole word. A longer word ("yess"), a different
// word starting with "tru", a leading space, "on" and null are all false.
TEST(IsTrueValue, Table) {
    const char *yes[] = {"1", "yes", "YES", "true", "True"};
    const char *no[] = {"0", "no", "", "yess", "truth", " yes", "on"};
    for (const char *s : yes)
        EXPECT_TRUE(is_true_value(s)) << s;
    for (const char *s : no)
        EXPECT_FALSE(is_true_value(s)) << s;
    EXPECT_FALSE(is_true_value(nullptr));
}

// split_token returns the text before the first delimiter and moves the cursor past the whole run
// of delimiters that follows. Leading delimiters give an empty token, and a missing delimiter
// leaves the cursor on an empty rest. In "name: value" both ':' and ' ' are skipped.
TEST(SplitToken, Table) {
    struct Case {
        const char *input, *delimiters, *token, *rest;
    };
    const Case cases[] = {
        {"GET /index.html HTTP/1.1", " ", "GET", "/index.html HTTP/1.1"},
        {"a   b", " ", "a", "b"},
        {" lead", " ", "", "lead"},
        {"last", " ", "last", ""},
        {"name: value", ": ", "name", "value"},
        {"x\r\ny", "\r\n", "x", "y"},
        {"", " ", "", ""},
    };
    for (const Case &c : cases) {
        // split_token writes a terminator into the text, so each case works on a writable copy
        // instead of the string literal.
        std::string copy = c.input;
        char *cursor = &copy[0];
        char *token = split_token(&cursor, c.delimiters);
        EXPECT_STREQ(c.token, token) << c.input;
        EXPECT_STREQ(c.rest, cursor) << c.input;
    }
}

// The list is comma-separated. An item containing '=' is split into a name and a value. The empty
// item between ",," is still returned, and "key=" yields an empty value with a non-null pointer.
TEST(NextListItem, ItemsAndValues) {
    const char *list = "a,b=c,,key=,d";
    struct Want {
        const char *item;
        const char *value; // nullptr: no '='
    };
    const Want want[] = {{"a", nullptr}, {"b", "c"}, {"", nullptr}, {"key", ""}, {"d", nullptr}};
    vec item, value;
    size_t i = 0;
    // Each call returns the position after the item it consumed, and it returns null once nothing
    // is left, which ends the loop.
    while ((list = next_list_item(list, &item, &value)) != nullptr) {
        // Stops the test when more items come back than expected, before want is indexed past its
        // end.
        ASSERT_LT(i, sizeof want / sizeof want[0]);
        EXPECT_EQ(want[i].item, std::string(item.ptr, item.len)) << i;
        if (want[i].value == nullptr) {
            EXPECT_EQ(nullptr, value.ptr) << i;
            EXPECT_EQ(0u, value.len) << i;
        } else {
            ASSERT_NE(nullptr, value.ptr) << i;
            EXPECT_EQ(want[i].value, std::string(value.ptr, value.len)) << i;
        }
        i++;
    }
    EXPECT_EQ(5u, i);
    // Null and empty lists both yield no item at all.
    EXPECT_EQ(nullptr, next_list_item(nullptr, &item, nullptr));
    EXPECT_EQ(nullptr, next_list_item("", &item, nullptr));

    // With null for value the '=' is not split off. The returned position is the list's
    // terminating byte, not null, because one item was consumed.
    const char *tail = next_list_item("x=1", &item, nullptr);
    ASSERT_NE(nullptr, tail);
    EXPECT_EQ('\0', *tail);
    EXPECT_EQ("x=1", std::string(item.ptr, item.len)) << "without value the item keeps its '='";
}

// Extensions in the comma list are matched case-insensitively against the end of the path. The
// path must be longer than the extension, so ".cgi" alone does not match, and an empty list
// matches nothing.
TEST(MatchExtension, Table) {
    struct Case {
        const char *path, *list;
        bool match;
    };
    const Case cases[] = {
        {"/cgi-bin/test.cgi", ".cgi", true},
        {".cgi", ".cgi", false},
        {"x.cgi", ".cgi", true},
        {"/a/TEST.CGI", ".cgi", true},
        {"/a/page.shtml", ".cgi,.shtml,.shtm", true},
        {"/a/page.html", ".cgi,.shtml", false},
        {"/a/page.php", "", false},
        {"/a/cgi", ".cgi", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.match, match_extension(c.path, c.list)) << c.path;
}

// Matching is case-sensitive and must cover the whole text. '*' matches any run of characters,
// including an empty run and one containing '/'. "aaaa" fails against "a*a*a*a*a" because the
// pattern needs five 'a'. "abcbc" matches "a*bc" only if the star also takes the first "bc".
TEST(MatchPattern, Table) {
    struct Case {
        const char *text, *pattern;
        bool match;
    };
    const Case cases[] = {
        {"/admin/page", "/admin/*", true},
        {"/Admin/page", "/admin/*", false},
        {"/admin/", "/admin/*", true},
        {"/admin", "/admin/*", false},
        {"abc", "abc", true},
        {"abcd", "abc", false},
        {"abc", "*", true},
        {"", "*", true},
        {"", "", true},
        {"x", "", false},
        {"abc", "a*c", true},
        {"abcd", "a*c", false},
        {"abcbc", "a*bc", true},
        {"a/b/c.txt", "*.txt", true},
        {"aaaa", "a*a*a*a*a", false},
        {"mississippi", "m*iss*ppi", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.match, match_pattern(c.text, c.pattern)) << c.text << " ~ " << c.pattern;
}

// The rewrite is done in place. Backslashes become '/', repeated slashes collapse, "." segments
// drop, and ".." removes the previous segment but never climbs above the start. A trailing "." or
// ".." leaves a trailing slash. Names that merely contain dots stay, and a relative input stays
// unrooted.
TEST(RemoveDoubleDots, Table) {
    struct Case {
        const char *input, *output;
    };
    const Case cases[] = {
        {"/a/b/c", "/a/b/c"},
        {"/a//b", "/a/b"},
        {"/a/../b", "/b"},
        {"/../../x", "/x"},
        {"/a/b/../../../x", "/x"},
        {"/a\\..\\b", "/b"},
        {"/a\\b", "/a/b"},
        {"/a/\\/b", "/a/b"},
        {"/./prot/p.txt", "/prot/p.txt"},
        {"/a/./b/.", "/a/b/"},
        {"/x/..", "/"},
        {"/x/../", "/"},
        {"/a/b/..", "/a/"},
        {"/a/", "/a/"},
        {"//", "/"},
        {"/", "/"},
        {"/.hidden", "/.hidden"},
        {"/...", "/..."},
        {"/..a/b..", "/..a/b.."},
        {"/a..b/c", "/a..b/c"},
        {"/b../secret.txt", "/b../secret.txt"},
        {"a/../../b", "b"},
        {"", ""},
    };
    for (const Case &c : cases) {
        std::string s = c.input;
        // The function shortens the text in place. The result is read through c_str, which stops
        // at the new terminator whatever the string's stored size.
        remove_double_dots(&s[0]);
        EXPECT_STREQ(c.output, s.c_str()) << c.input;
    }
}

// Every path of up to five segments drawn from a small alphabet: the result
// is rooted, holds no "." or ".." segment and no empty one before its end.
TEST(RemoveDoubleDots, NoDotOrEmptySegmentSurvives) {
    // There are six segment kinds, including "b\\.." which mixes a backslash separator with a
    // dot-dot. Lengths 1 to 5 give 6 + 36 + 216 + 1296 + 7776 = 9330 paths.
    const char *const parts[] = {"a", ".", "..", "", "b\\..", "..."};
    const int kinds = 6;
    for (int length = 1; length <= 5; length++) {
        int combos = 1;
        for (int i = 0; i < length; i++)
            combos *= kinds;
        for (int k = 0; k < combos; k++) {
            std::string in;
            // k is read as a base-6 number with one digit per segment. For length 2 and k = 13,
            // the digits 1 and then 2 give "/." + "/..".
            for (int i = 0, rest = k; i < length; i++, rest /= kinds)
                in += std::string("/") + parts[rest % kinds];
            std::string out = in;
            remove_double_dots(&out[0]);
            // Trims the string to the terminator the function wrote, since an in-place rewrite
            // leaves the std::string's size unchanged.
            out.resize(strlen(out.c_str()));
            ASSERT_EQ(out[0], '/') << in;
            // One trailing slash is allowed, so it is cut off before the segments are checked. For
            // "/" the body becomes empty and the loop below does not run.
            std::string body = out.back() == '/' ? out.substr(0, out.size() - 1) : out;
            size_t start = 1;
            // Walks each slash-separated segment after the leading slash. If the body still ends
            // in '/', start reaches body.size() and yields an empty segment, which fails the
            // check.
            while (start <= body.size()) {
                size_t end = body.find('/', start);
                if (end == std::string::npos) end = body.size();
                std::string segment = body.substr(start, end - start);
                EXPECT_NE(segment, "") << in << " -> " << out;
                EXPECT_NE(segment, ".") << in << " -> " << out;
                EXPECT_NE(segment, "..") << in << " -> " << out;
                start = end + 1;
            }
            EXPECT_EQ(out.find('\\'), std::string::npos) << in;
        }
    }
}

// The bytes are inspected through memcpy so the check holds on any host byte order: network order
// puts the high byte first.
TEST(ByteOrder, NetworkOrderIsBigEndian) {
    uint16_t n16 = host_to_net16(0x1234);
    unsigned char b[4];
    memcpy(b, &n16, 2);
    EXPECT_EQ(0x12, b[0]);
    EXPECT_EQ(0x34, b[1]);
    uint32_t n32 = host_to_net32(0x7f000001u);
    memcpy(b, &n32, 4);
    EXPECT_EQ(0x7f, b[0]);
    EXPECT_EQ(0x01, b[3]);
    EXPECT_EQ(0x1234, net_to_host16(n16));
    EXPECT_EQ(0x7f000001u, net_to_host32(n32));

    char dotted[16];
    EXPECT_STREQ("127.0.0.1", ipv4_to_dotted(0x7f000001u, dotted));
    EXPECT_STREQ("255.255.255.255", ipv4_to_dotted(0xffffffffu, dotted));
    EXPECT_STREQ("10.1.200.3", ipv4_to_dotted(0x0a01c803u, dotted));
}

} // namespace
