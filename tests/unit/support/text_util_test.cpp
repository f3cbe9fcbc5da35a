// Text routines and the fixed-point formatter.
#include "support/text_util.h"

#include "support_test_util.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

TEST(text_util, format_fixed) {
    struct {
        double number;
        int decimals;
        const char *text;
    } cases[] = {
        {-3.25, 2, "-3.25"}, {0.5, 0, "0.0"},
        {2.3, 1, "2.3"},     {7, 3, "7.000"},
        {0.05, 2, "0.05"},   {0.999, 2, "0.99"},
        {-0.5, 1, "-0.5"},   {123456.789, 2, "123456.78"},
        {0, 0, "0.0"},       {12.000001, 6, "12.000001"},
        {99.99, 1, "99.9"},
    };
    for (const auto &c : cases) {
        char out[24];
        EXPECT_STREQ(format_fixed(out, c.number, c.decimals), c.text)
            << c.number << " with " << c.decimals;
    }
}

TEST(text_util, skip_and_trim) {
    EXPECT_STREQ(skip_space("  \tx y"), "x y");
    EXPECT_STREQ(skip_space(" \n x"), "\n x");
    EXPECT_STREQ(skip_space_lines(" \r\n\t x"), "x");
    char text[32];
    strcpy(text, "ab \t\r\n");
    EXPECT_STREQ(trim_right(text), "ab");
    strcpy(text, "ab \r\n");
    EXPECT_STREQ(strip_line_end(text, 0), "ab ");
    strcpy(text, "ab \r\n \n");
    EXPECT_STREQ(strip_line_end(text, 1), "ab");

    struct {
        const char *in;
        const char *alnum;
        const char *digits;
    } cases[] = {
        {" -abc- ", "abc", ""}, {"ab12cd3x", "ab12cd3x", "12cd3"}, {"---", "", ""}, {"", "", ""},
        {"(42)", "42", "42"},
    };
    for (const auto &c : cases) {
        strcpy(text, c.in);
        EXPECT_STREQ(trim_to_alnum(text), c.alnum) << c.in;
        strcpy(text, c.in);
        EXPECT_STREQ(trim_to_digits(text), c.digits) << c.in;
    }
    EXPECT_TRUE(has_alnum("--x--"));
    EXPECT_FALSE(has_alnum("-- --"));
    EXPECT_EQ(last_char("abc"), 'c');
    EXPECT_EQ(last_char(""), '\0');
}

TEST(text_util, unescape) {
    struct {
        const char *in;
        size_t size;
        const char *out;
    } cases[] = {
        {"a\\nb", 16, "a\nb"},    {"\\e[0m", 16, "\x1b[0m"}, {"x\\ry", 16, "x\ry"},
        {"\\q\\\\", 16, "q\\"},   {"end\\", 16, "end"},      {"abcdef", 4, "abc"},
        {"\\n\\n\\n", 3, "\n\n"},
    };
    for (const auto &c : cases) {
        char out[16];
        EXPECT_STREQ(unescape(c.in, out, c.size), c.out) << c.in;
    }
}

TEST(text_util, bounded_copy_and_append) {
    char out[8];
    const char *rest = text_copy_bounded(out, "abcdef", 4);
    EXPECT_STREQ(out, "abc");
    EXPECT_STREQ(rest, "def");
    rest = text_copy_bounded(out, "ab", 4);
    EXPECT_STREQ(out, "ab");
    EXPECT_STREQ(rest, "");
    rest = append_bounded(out, "xy", 4);
    EXPECT_STREQ(out, "abx");
    EXPECT_STREQ(rest, "y");
    rest = append_bounded(out, "z", 4);
    EXPECT_STREQ(out, "abx");
    EXPECT_STREQ(rest, "z");
}

TEST(text_util, parse_key_value) {
    struct {
        const char *in;
        const char *key;
        const char *value;
        const char *rest;
    } cases[] = {
        {"  key=value,next=2", "key", "value", "next=2"},
        {"k=v\nrest", "k", "v", "rest"},
        {"k=last", "k", "last", ""},
        {"novalue", "novalue", "", ""},
        {"long_key_name=abcdefghijkl,x", "long_ke", "abcdefg", "x"},
    };
    for (const auto &c : cases) {
        char key[8];
        char value[8];
        const char *rest = parse_key_value(c.in, key, sizeof key, value, sizeof value);
        EXPECT_STREQ(key, c.key) << c.in;
        EXPECT_STREQ(value, c.value) << c.in;
        EXPECT_STREQ(rest, c.rest) << c.in;
    }
}

TEST(text_util, replace_all_and_dup) {
    struct {
        const char *text;
        const char *pattern;
        const char *replacement;
        const char *result; // nullptr: no result
    } cases[] = {
        {"a.b.c", ".", "::", "a::b::c"},
        {"aaa", "aa", "a", "aa"}, // inserted text is not searched again
        {"C:\\Tools\\run.exe", "\\", "\\\\", "C:\\\\Tools\\\\run.exe"},
        {"Abc", "a", "x", "Abc"}, // case-sensitive
        {"", "a", "b", nullptr},
        {"a", "", "b", nullptr},
        {"a", "a", "", nullptr},
        {nullptr, "a", "b", nullptr},
    };
    for (const auto &c : cases) {
        char *result = replace_all(c.text, c.pattern, c.replacement);
        if (c.result == nullptr)
            EXPECT_EQ(result, nullptr);
        else
            EXPECT_STREQ(result, c.result);
        free(result);
    }
    EXPECT_EQ(dup_nonempty(""), nullptr);
    EXPECT_EQ(dup_nonempty(nullptr), nullptr);
    char *copy = dup_nonempty("x");
    EXPECT_STREQ(copy, "x");
    free(copy);
}

TEST(text_util, dir_part) {
    std::string path = native("C:\\dir\\sub\\file.txt");
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    char out[64];
    EXPECT_EQ(dir_part(out, buffer.data()), 1);
    EXPECT_EQ(std::string(out), native("C:\\dir\\sub"));
    EXPECT_EQ(std::string(buffer.data()), native("C:\\dir\\sub"));
    char plain[] = "file.txt";
    EXPECT_EQ(dir_part(out, plain), 0);
    EXPECT_STREQ(plain, "file.txt");
}

TEST(text_util, reading_lines) {
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    fputs("   first line  \n\n  \t\nabcdefgh\nlast", f);
    rewind(f);
    char buffer[5];
    char line[64];
    const char *expected[] = {"first line", "", "", "abcd", "efgh", "", "last"};
    for (const char *e : expected) {
        const char *got = read_trimmed_line(e == expected[0] ? line : buffer,
                                            e == expected[0] ? sizeof line : sizeof buffer, f);
        ASSERT_NE(got, nullptr) << e;
        EXPECT_STREQ(got, e);
    }
    EXPECT_EQ(read_trimmed_line(buffer, sizeof buffer, f), nullptr);

    rewind(f);
    EXPECT_EQ(read_raw_line(f, line, sizeof line), 16u);
    EXPECT_STREQ(line, "   first line  \n");
    EXPECT_EQ(read_raw_line(f, line, sizeof line), 1u);
    EXPECT_EQ(read_raw_line(f, line, 3), 2u);
    EXPECT_STREQ(line, "  ");
    fclose(f);
}
