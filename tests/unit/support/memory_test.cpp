// Checked allocation wrappers (exit paths in child processes), the last
// error text and the small text helpers.
#include "support/memory.h"

#include "support/text_util.h"
#include "support_test_util.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// Under AddressSanitizer an impossible allocation must fail the way the C
// runtime's does, with a null pointer.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1";
}

TEST(memory, malloc_zero_gives_a_block) {
    // A request for 0 bytes still returns a writable, non-null block.
    void *block = checked_malloc(0);
    ASSERT_NE(block, nullptr);
    *(char *)block = 'x';
    checked_free(block);
    // Unlike checked_malloc, checked_calloc returns null for an impossible size, without printing
    // or exiting. It takes one size and zero-fills the block.
    EXPECT_EQ(checked_calloc(SIZE_MAX), nullptr); // no message, no exit
    char *zeros = (char *)checked_calloc(16);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(std::string(zeros, 16), std::string(16, '\0'));
    // free_if_set accepts null.
    free_if_set(zeros);
    free_if_set(nullptr);
}

TEST(memory, realloc_rules) {
    // A null block makes checked_realloc allocate a fresh block, and growing keeps the contents.
    char *block = (char *)checked_realloc(nullptr, 8);
    ASSERT_NE(block, nullptr);
    strcpy(block, "abcdefg");
    char *grown = (char *)checked_realloc(block, 64);
    ASSERT_NE(grown, nullptr);
    EXPECT_STREQ(grown, "abcdefg");
    // Size 0 returns a new block and leaves the old one allocated, so both must be freed.
    char *fresh = (char *)checked_realloc(grown, 0); // a new 1-byte block
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, grown);
    EXPECT_STREQ(grown, "abcdefg"); // the old block stays the caller's
    free(fresh);
    free(grown);
}

TEST(memory, realloc_failure_reports_and_keeps_block) {
    // A failed reallocation prints a message and returns null without exiting, and the original
    // block stays intact. The child's exit code reports both checks.
    EXPECT_EXIT(
        {
            char *block = (char *)checked_malloc(4);
            strcpy(block, "abc");
            void *result = checked_realloc(block, SIZE_MAX - 16);
            exit(result == nullptr && strcmp(block, "abc") == 0 ? 0 : 2);
        },
        testing::ExitedWithCode(0), exact_output{"Realloc: realloc returned NULL pointer\n"});
}

// checked_free and checked_strdup with null, and checked_malloc failing, each print one line and
// exit with 1. The size in the malloc message is cast to unsigned, so the expected text uses the
// same cast.
TEST(memory, exit_paths) {
    EXPECT_EXIT(checked_free(nullptr), testing::ExitedWithCode(1),
                exact_output{"Free: Attempted to free NULL pointer\n"});
    EXPECT_EXIT(checked_strdup(nullptr), testing::ExitedWithCode(1),
                exact_output{"Strdup: Attempted to duplicate NULL pointer\n"});
    EXPECT_EXIT(checked_malloc(SIZE_MAX - 16), testing::ExitedWithCode(1),
                exact_output{"Malloc: malloc returned NULL pointer attempting to allocate " +
                             std::to_string((unsigned)(SIZE_MAX - 16)) + " bytes of memory.\n"});
}

TEST(memory, strdup_variants) {
    // strdup_or_exit returns null for both a null and an empty string. checked_strdup, in
    // contrast, copies "" into a new block.
    EXPECT_EQ(strdup_or_exit(nullptr), nullptr);
    EXPECT_EQ(strdup_or_exit(""), nullptr);
    char *copy = strdup_or_exit("text");
    EXPECT_STREQ(copy, "text");
    free(copy);
    copy = checked_strdup("");
    EXPECT_STREQ(copy, "");
    checked_free(copy);
}

namespace {
// Keeps only the latest message, since the tests below need just one.
std::string logged;
void capture_logger(const char *message) {
    logged = message;
}
} // namespace

TEST(memory, last_error_and_logger) {
    support_set_error("code %d: %s", 7, "gone");
    EXPECT_STREQ(support_last_error(), "code 7: gone");
    // The last-error text is cut to LAST_ERROR_SIZE − 1 characters, and support_clear_error leaves
    // it empty.
    support_set_error("%s", std::string(400, 'e').c_str());
    EXPECT_EQ(strlen(support_last_error()), LAST_ERROR_SIZE - 1);
    support_clear_error();
    EXPECT_STREQ(support_last_error(), "");

    support_set_error_logger(capture_logger);
    // With a logger installed, the formatted message goes to the logger. Once the logger is set
    // back to null, messages are written to stderr followed by a newline.
    support_log_error("Failed to run %s: %d", "x", 2);
    support_set_error_logger(nullptr);
    EXPECT_EQ(logged, "Failed to run x: 2");
    EXPECT_EXIT(
        {
            support_log_error("plain %d", 1);
            fflush(stderr);
            exit(0);
        },
        testing::ExitedWithCode(0), exact_output{"plain 1\n"});
}

TEST(text_helpers, length_copy_append) {
    // These helpers accept null. Copying a null source yields an empty string, and a null
    // destination makes the copy return null.
    EXPECT_EQ(text_length(nullptr), 0u);
    EXPECT_EQ(text_length(""), 0u);
    EXPECT_EQ(text_length("abc"), 3u);

    char out[32] = "junk";
    EXPECT_EQ(text_copy(nullptr, "x"), nullptr);
    EXPECT_STREQ(text_copy(out, "hello"), "hello");
    EXPECT_STREQ(text_copy(out, nullptr), "");
    strcpy(out, "junk");
    EXPECT_STREQ(text_copy(out, ""), "");

    EXPECT_EQ(text_copy_n(nullptr, "x", 1), nullptr);
    // text_copy_n copies at most n characters and always terminates the result.
    EXPECT_STREQ(text_copy_n(out, "abcdef", 3), "abc");
    EXPECT_STREQ(text_copy_n(out, "abcdef", 0), "");
    EXPECT_STREQ(text_copy_n(out, "", 2), "");

    strcpy(out, "ab");
    // text_append_end returns a pointer to the new terminator. When there is nothing to append, it
    // returns the destination as given.
    char *end = text_append_end(out, "cd");
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(end, out + 4);
    EXPECT_EQ(text_append_end(out, ""), out);
    EXPECT_EQ(text_append_end(out, nullptr), out);
    EXPECT_EQ(text_append_end(nullptr, "x"), nullptr);

    EXPECT_EQ(text_dup_plain(nullptr), nullptr);
    char *copy = text_dup_plain("dup");
    EXPECT_STREQ(copy, "dup");
    free(copy);
}

TEST(text_helpers, text_to_uint) {
    struct {
        const char *text;
        uint32_t value;
    } cases[] = {
        {nullptr, 0},      {"", 0},           {"123", 123}, {"42abc", 42},
        {" 7", 0},         {"-5", 0},         {"+5", 0},    {"4294967295", 4294967295u},
        {"4294967296", 0}, {"4294967297", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text_to_uint(c.text), c.value) << (c.text ? c.text : "(null)");
}
