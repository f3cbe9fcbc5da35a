// Hash table: bucket formula, key case rules, walk order, typed accessors,
// merge/replace, key=value files and placeholder expansion.
#include "support/hash_table.h"

#include "platform/system.h"
#include "support/memory.h"
#include "support_test_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct table_guard {
    hash_table *table;
    // A bucket count of 0 selects the default, which is 193 according to create_defaults. The null
    // argument means the table has no release function for values.
    explicit table_guard(int32_t buckets = 0) : table(ht_create(buckets, nullptr)) {}
    ~table_guard() { ht_destroy(table); }
};

// Walks with ht_next from a zeroed iterator until it returns 0. Keys come back in their stored
// spelling, not in the spelling used for a later lookup.
std::vector<std::string> walk_keys(const hash_table *table) {
    std::vector<std::string> keys;
    ht_iterator it = {};
    const char *key;
    char *value;
    while (ht_next(table, &it, &key, &value))
        keys.push_back(key);
    return keys;
}

// A callback for ht_walk. Returning 0 lets the walk go on, while a nonzero value stops it and
// becomes ht_walk's result, as walk_stop_and_walk_delete shows.
int collect_keys(ht_entry *entry, void *user) {
    static_cast<std::vector<std::string> *>(user)->push_back(entry->key);
    return 0;
}

} // namespace

TEST(hash_table, bucket_index_formula) {
    // Expected values worked out by hand from the formula: the first
    // character never enters, the terminator is added last, negative sums
    // keep their sign through the remainder and are then made positive.
    struct {
        const char *key;
        int32_t buckets;
        int32_t index;
    } cases[] = {
        {"a", 193, 11},
        {"ab", 193, 149},
        {"Xb", 193, 149},
        {"NAME", 193, 63},
        {"name", 193, 63},
        {"JobStatus", 193, 105},
        {"settings.relaybase", 193, 75},
        {"ABCDEFGHIJ", 193, 119},
        {"temppath", 193, 85},
        {"zzzzzzzzzzzz", 193, 74},
        {"JobStatus", 7, 6},
        {"ab", 7, 2},
        {"", 193, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ht_bucket_index(c.key, c.buckets), c.index) << c.key << " / " << c.buckets;
}

TEST(hash_table, create_defaults) {
    table_guard t;
    ASSERT_NE(t.table, nullptr);
    // Without an explicit count the table gets 193 buckets and starts with no entries.
    EXPECT_EQ(t.table->bucket_count, 193);
    EXPECT_EQ(t.table->entry_count, 0);
    table_guard small(7);
    EXPECT_EQ(small.table->bucket_count, 7);
}

TEST(hash_table, keys_ignore_case_and_keep_first_spelling) {
    table_guard t;
    // The second set matches "Name" without regard to case. It replaces the value but keeps the
    // first spelling, so the walk still reports "Name" and the count stays 1.
    ht_set_copy(t.table, "Name", "first");
    ht_set_copy(t.table, "NAME", "second");
    EXPECT_EQ(t.table->entry_count, 1);
    EXPECT_STREQ(ht_get(t.table, "name"), "second");
    EXPECT_EQ(walk_keys(t.table), std::vector<std::string>{"Name"});
    // Keys differing in their first character share a bucket but stay apart.
    ht_set_copy(t.table, "ab", "1");
    ht_set_copy(t.table, "Xb", "2");
    EXPECT_EQ(ht_bucket_index("ab", 193), ht_bucket_index("Xb", 193));
    EXPECT_STREQ(ht_get(t.table, "AB"), "1");
    EXPECT_STREQ(ht_get(t.table, "xB"), "2");
    // The table now holds three entries: Name, ab and Xb.
    EXPECT_EQ(ht_count(t.table), 3);
}

TEST(hash_table, walk_order_is_bucket_by_bucket_newest_first) {
    table_guard t(7);
    for (const char *key : {"a", "ab", "NAME", "JobStatus", "Xb", "temppath", "ABCDEFGHIJ"})
        ht_set_copy(t.table, key, key);
    // With 7 buckets, "ab" and "Xb" share bucket 2, and "Xb" comes first because it was inserted
    // later. "a" lies in bucket 4 and "JobStatus" in bucket 6, the last one walked.
    std::vector<std::string> expected = {"Xb", "ab",       "ABCDEFGHIJ", "NAME",
                                         "a",  "temppath", "JobStatus"};
    EXPECT_EQ(walk_keys(t.table), expected);
    // A new value keeps the entry's place.
    ht_set_copy(t.table, "AB", "new");
    EXPECT_EQ(walk_keys(t.table), expected);
    std::vector<std::string> walked;
    // ht_walk visits entries in the same order as ht_next. It returns 0 when every callback
    // returned 0.
    EXPECT_EQ(ht_walk(t.table, collect_keys, &walked), 0);
    EXPECT_EQ(walked, expected);
    // The iterator stays exhausted.
    ht_iterator it = {};
    const char *key;
    char *value;
    int n = 0;
    while (ht_next(t.table, &it, &key, &value))
        n++;
    EXPECT_EQ(n, 7);
    // Once ht_next has returned 0, further calls with the same iterator keep returning 0 and do
    // not start over.
    EXPECT_EQ(ht_next(t.table, &it, &key, &value), 0);
}

namespace {
int released;
// A release function that counts its calls and frees the value. free accepts null, so null values
// are counted harmlessly.
void counting_release(void *value) {
    released++;
    free(value);
}
int stop_at_name(ht_entry *entry, void *) {
    return strcmp(entry->key, "NAME") == 0 ? 42 : 0;
}
int delete_short_keys(ht_entry *entry, void *) {
    return strlen(entry->key) <= 2 ? 1 : 0;
}
} // namespace

TEST(hash_table, release_and_delete) {
    released = 0;
    hash_table *table = ht_create(7, counting_release);
    // Values set with ht_set are owned by the table, and replacing a value through a key of
    // another case releases the old one.
    ht_set(table, "k", strdup("v1"));
    ht_set(table, "K", strdup("v2")); // releases v1
    EXPECT_EQ(released, 1);
    ht_set(table, "none", nullptr);
    ht_delete(table, "none"); // no value: nothing released
    EXPECT_EQ(released, 1);
    ht_delete(table, "absent");
    EXPECT_EQ(table->entry_count, 1);
    ht_set(table, "gone", nullptr);
    // By then the entries are "k" holding v2 and "gone" holding null. Destroy releases both, which
    // adds 2 to the earlier 1 and gives 3, whereas deleting the null-valued "none" released
    // nothing.
    ht_destroy(table); // destroy calls release for every entry, none included
    EXPECT_EQ(released, 3);
}

TEST(hash_table, walk_stop_and_walk_delete) {
    table_guard t(7);
    for (const char *key : {"a", "ab", "NAME", "JobStatus", "Xb"})
        ht_set_copy(t.table, key, "x");
    // The walk stops at "NAME" and returns the callback's 42, without visiting the rest.
    EXPECT_EQ(ht_walk(t.table, stop_at_name, nullptr), 42);
    // ht_walk_delete without a callback returns -1 and removes nothing.
    EXPECT_EQ(ht_walk_delete(t.table, nullptr, nullptr), -1);
    // Entries whose callback returns 1 are removed: here "a", "ab" and "Xb", whose keys are two
    // characters or fewer. The call then returns 1.
    EXPECT_EQ(ht_walk_delete(t.table, delete_short_keys, nullptr), 1);
    EXPECT_EQ(walk_keys(t.table), (std::vector<std::string>{"NAME", "JobStatus"}));
    EXPECT_EQ(t.table->entry_count, 2);
    // ht_clear removes every entry but leaves the table usable.
    ht_clear(t.table);
    EXPECT_EQ(ht_count(t.table), 0);
    EXPECT_EQ(ht_get(t.table, "NAME"), nullptr);
}

TEST(hash_table, typed_setters) {
    table_guard t;
    // Each typed setter stores text. Doubles are written with four decimals, giving "3.1416".
    // Shorts are cut to 16 bits, so 70000 − 65536 = 4464 and 40000 − 65536 = −25536.
    ht_set_long(t.table, "long", -123456);
    ht_set_int64(t.table, "int64", -9000000000LL);
    ht_set_double(t.table, "double", 3.14159265);
    ht_set_short(t.table, "short", 70000);
    ht_set_short(t.table, "negative", 40000);
    ht_set_format(t.table, "format", "%s-%d", "x", 7);
    // Formatting to an empty string stores the key with a null value, so ht_has is true while
    // ht_get returns null.
    ht_set_format(t.table, "empty", "%s", "");
    // Formatted text is cut to 1023 characters, so the 2000-character value comes back at that
    // length.
    ht_set_format(t.table, "long_text", "%s", std::string(2000, 'q').c_str());
    struct {
        const char *key;
        const char *value;
    } cases[] = {
        {"long", "-123456"}, {"int64", "-9000000000"}, {"double", "3.1416"},
        {"short", "4464"},   {"negative", "-25536"},   {"format", "x-7"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(ht_get(t.table, c.key), c.value) << c.key;
    EXPECT_TRUE(ht_has(t.table, "empty"));
    EXPECT_EQ(ht_get(t.table, "empty"), nullptr);
    EXPECT_EQ(strlen(ht_get(t.table, "long_text")), 1023u);
}

TEST(hash_table, set_pair) {
    table_guard t;
    const char text[] = "a=b=c";
    // The pair is split at its first '=', so "a=b=c" stores "b=c" under "a". The caller's text is
    // left unchanged, which is why a const array works here.
    ht_set_pair(t.table, text);
    EXPECT_STREQ(text, "a=b=c");
    EXPECT_STREQ(ht_get(t.table, "a"), "b=c");
    // Text without '=' and a null pointer are ignored. "empty=" stores an empty string, not null,
    // which leaves 2 entries.
    ht_set_pair(t.table, "no separator");
    ht_set_pair(t.table, nullptr);
    ht_set_pair(t.table, "empty=");
    EXPECT_STREQ(ht_get(t.table, "empty"), "");
    EXPECT_EQ(ht_count(t.table), 2);
}

TEST(hash_table, typed_getters) {
    table_guard t;
    for (const char *pair :
         {"enabled=Enabled", "true=true", "yes=YES", "on=on", "num=12abc", "zero=0",
          "empty=", "big=99999999999", "neg=-42", "dbl=2.5x", "blank= \t "})
        ht_set_pair(t.table, pair);
    struct {
        const char *key;
        int fallback;
        int expected;
    } bools[] = {
        {"enabled", 0, 1}, {"true", 1, 0},  {"yes", 0, 1},   {"on", 0, 1},     {"num", 0, 1},
        {"zero", 1, 0},    {"empty", 1, 1}, {"empty", 0, 0}, {"absent", 1, 1},
    };
    for (const auto &c : bools)
        EXPECT_EQ(ht_get_bool(t.table, c.key, c.fallback), c.expected) << c.key;

    // Numbers are taken from the leading digits, so "12abc" gives 12. ht_get_long clamps
    // 99999999999 to INT32_MAX, while ht_get_int64 keeps it whole. "2.5x" gives 2.5 as a double.
    EXPECT_EQ(ht_get_long(t.table, "num", -1), 12);
    EXPECT_EQ(ht_get_long(t.table, "neg", 0), -42);
    EXPECT_EQ(ht_get_long(t.table, "absent", 77), 77);
    EXPECT_EQ(ht_get_long(t.table, "big", 0), INT32_MAX);
    EXPECT_EQ(ht_get_int64(t.table, "big", 0), 99999999999LL);
    EXPECT_EQ(ht_get_int64(t.table, "absent", -5), -5);
    EXPECT_DOUBLE_EQ(ht_get_double(t.table, "dbl", 0), 2.5);
    EXPECT_DOUBLE_EQ(ht_get_double(t.table, "absent", 1.25), 1.25);
    EXPECT_STREQ(ht_get_default(t.table, "absent", "dflt"), "dflt");
    // ht_get_default returns the stored text itself, without parsing it.
    EXPECT_STREQ(ht_get_default(t.table, "num", "dflt"), "12abc");

    char out[4];
    // At most size − 1 = 3 characters are copied, giving "Ena". A missing key returns 0 and leaves
    // the buffer empty.
    EXPECT_EQ(ht_get_copy(t.table, "enabled", out, sizeof out), 1);
    EXPECT_STREQ(out, "Ena");
    EXPECT_EQ(ht_get_copy(t.table, "absent", out, sizeof out), 0);
    EXPECT_STREQ(out, "");

    ht_set_copy(t.table, "high", "A\xe9");
    uint16_t wide[8];
    // Each byte is widened as a signed char, so 0xE9 becomes 0xffe9. With 3 slots only two
    // characters fit before the terminator, so "Enabled" yields 'E', 'n', 0.
    EXPECT_EQ(ht_get_wide(t.table, "high", wide, 8), 1);
    EXPECT_EQ(wide[0], 'A');
    EXPECT_EQ(wide[1], 0xffe9); // sign-extended byte
    EXPECT_EQ(wide[2], 0);
    EXPECT_EQ(ht_get_wide(t.table, "enabled", wide, 3), 1);
    EXPECT_EQ(wide[1], 'n');
    EXPECT_EQ(wide[2], 0);
    EXPECT_EQ(ht_get_wide(t.table, "absent", wide, 3), 0);
    EXPECT_EQ(wide[0], 0);

    char *value = (char *)"sentinel";
    // ht_lookup writes null through the pointer when the key is missing, overwriting the sentinel.
    // When found, it gives the stored value and returns 1.
    EXPECT_EQ(ht_lookup(t.table, "absent", &value), 0);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(ht_lookup(t.table, "on", &value), 1);
    EXPECT_STREQ(value, "on");

    // Values that are empty or only spaces and tabs count as having no text, like a missing key.
    EXPECT_EQ(ht_has_text(t.table, "blank"), 0);
    EXPECT_EQ(ht_has_text(t.table, "empty"), 0);
    EXPECT_EQ(ht_has_text(t.table, "num"), 1);
    EXPECT_EQ(ht_has_text(t.table, "absent"), 0);
}

TEST(hash_table, merge_and_replace) {
    table_guard src(7), dst(7);
    ht_set_copy(src.table, "a", "1");
    ht_set_copy(src.table, "NAME", nullptr);
    ht_set_copy(dst.table, "A", "old");
    ht_set_copy(dst.table, "keep", "k");
    // Every source entry is copied into dst, matching keys without regard to case. "a" overwrites
    // the value of "A" while the spelling "A" stays. Null values arrive as null, and "keep", which
    // exists only in dst, survives.
    EXPECT_EQ(ht_merge(dst.table, src.table), 0);
    EXPECT_STREQ(ht_get(dst.table, "a"), "1");
    // The pointers differ, so dst received its own copy of the text instead of sharing src's.
    EXPECT_NE(ht_get(dst.table, "a"), ht_get(src.table, "a")); // a copy
    EXPECT_TRUE(ht_has(dst.table, "name"));
    EXPECT_EQ(ht_get(dst.table, "name"), nullptr);
    EXPECT_STREQ(ht_get(dst.table, "keep"), "k");
    EXPECT_EQ(walk_keys(dst.table), (std::vector<std::string>{"keep", "NAME", "A"}));

    EXPECT_EQ(ht_replace(dst.table, src.table), 0);
    // Copies go in walk order, so a shared bucket comes out reversed.
    EXPECT_EQ(walk_keys(dst.table), (std::vector<std::string>{"a", "NAME"}));
    // ht_replace empties dst before copying, so entries found only in dst are gone.
    EXPECT_FALSE(ht_has(dst.table, "keep"));
}

TEST(hash_table, dumps) {
    table_guard t(7);
    ht_set_copy(t.table, "a", "1");
    ht_set_copy(t.table, "ab", nullptr);
    // Both dumps follow walk order, putting "ab" (bucket 2) before "a" (bucket 4). ht_dump prints
    // a null value as "(null)", while ht_dump_fields leaves it empty after '='.
    EXPECT_EQ(stream_output([&](FILE *f) { ht_dump(t.table, f); }),
              "Key(ab) Data((null))\nKey(a) Data(1)\n");
    EXPECT_EQ(stream_output([&](FILE *f) { ht_dump_fields(t.table, f); }),
              "##FIELD ab=\n##FIELD a=1\n");
}

TEST(hash_table, save_and_load_round_trip) {
    scratch_dir dir("ht");
    table_guard t(7);
    ht_set_copy(t.table, "a", "1");
    ht_set_copy(t.table, "Key", "value with = sign");
    ht_set_copy(t.table, "none", nullptr);
    ht_set_path(t.table, dir.file("table.txt").c_str());
    // ht_save writes one key=value line per entry in walk order, with nothing after '=' for a null
    // value. It returns 1 on success.
    ASSERT_EQ(ht_save(t.table), 1);
    std::string text = read_file(dir.file("table.txt"));
    // Carriage returns are removed, so the comparison holds whether lines end in LF or CRLF.
    for (char c : {'\r'})
        text.erase(std::remove(text.begin(), text.end(), c), text.end());
    EXPECT_EQ(text, "none=\nKey=value with = sign\na=1\n");

    table_guard back;
    ht_set_path(back.table, dir.file("table.txt").c_str());
    // Loading into a default-sized table gives the same entries. A saved null comes back as an
    // empty string, and lookups ignore case, so "key" finds "Key".
    ASSERT_EQ(ht_load(back.table), 1);
    EXPECT_EQ(ht_count(back.table), 3);
    EXPECT_STREQ(ht_get(back.table, "a"), "1");
    EXPECT_STREQ(ht_get(back.table, "key"), "value with = sign");
    EXPECT_STREQ(ht_get(back.table, "none"), ""); // none comes back empty
}

TEST(hash_table, load_line_rules) {
    scratch_dir dir("htl");
    std::string overlong = "long=" + std::string(2100, 'x') + "\n";
    // A line without '=' is skipped, and trailing spaces, tabs and the carriage return are trimmed
    // from a value. An empty key is accepted, and only the first '=' splits a line.
    write_file(dir.file("in.txt"), "plain line\nk=v  \t\r\n=novalue\n" + overlong + "tail=end=x\n");
    table_guard t;
    ht_set_path(t.table, dir.file("in.txt").c_str());
    ASSERT_EQ(ht_load(t.table), 1);
    EXPECT_STREQ(ht_get(t.table, "k"), "v");
    EXPECT_STREQ(ht_get(t.table, ""), "novalue");
    EXPECT_STREQ(ht_get(t.table, "tail"), "end=x");
    ASSERT_NE(ht_get(t.table, "long"), nullptr);
    // An overlong line is read only up to 2047 characters, so its value keeps 2047 − 5 = 2042 x's
    // after "long=".
    EXPECT_EQ(strlen(ht_get(t.table, "long")), 2047u - 5u);
    // The rest of the overlong line is not read as a line of its own.
    EXPECT_EQ(ht_count(t.table), 4);
}

TEST(hash_table, file_path_rules) {
    scratch_dir dir("htp");
    table_guard t;
    // Without a path, or with an empty one, load has nothing to read and returns 1, but save
    // returns 0.
    EXPECT_EQ(ht_load(t.table), 1); // no path: nothing to do
    EXPECT_EQ(ht_save(t.table), 0);
    ht_set_path(t.table, "");
    EXPECT_EQ(ht_load(t.table), 1);
    EXPECT_EQ(ht_save(t.table), 0);

    ht_set_copy(t.table, "x", "1");
    ht_set_path(t.table, "rel.txt");
    EXPECT_STREQ(ht_get_path(t.table), "rel.txt");
    const char *saved = getenv("GVHOME");
    std::string saved_home = saved != nullptr ? saved : "";
    env_set("GVHOME", nullptr);
    // A relative path is resolved against GVHOME, so with GVHOME unset both save and load fail.
    // With GVHOME set, the file lands inside it.
    EXPECT_EQ(ht_save(t.table), 0); // a relative path needs GVHOME
    EXPECT_EQ(ht_load(t.table), 0);
    env_set("GVHOME", dir.path().c_str());
    EXPECT_EQ(ht_save(t.table), 1);
    EXPECT_NE(read_file(dir.file("rel.txt")).find("x=1"), std::string::npos);
    EXPECT_EQ(ht_load(t.table), 1);
    ht_set_path(t.table, dir.file("missing.txt").c_str());
    // A missing file makes load return 0, and a missing directory makes save return 0.
    EXPECT_EQ(ht_load(t.table), 0);
    ht_set_path(t.table, dir.file("no_such_dir/x.txt").c_str());
    EXPECT_EQ(ht_save(t.table), 0);
    env_set("GVHOME", saved != nullptr ? saved_home.c_str() : nullptr);
}

TEST(hash_table, expand_placeholders) {
    struct {
        std::vector<std::pair<const char *, const char *>> entries;
        const char *key;
        const char *expected;
    } cases[] = {
        {{{"greeting", "Dear {NAME}"}, {"name", "Bob"}}, "greeting", "Dear Bob"},
        {{{"t", "{a}{A}-{b}"}, {"a", "1"}, {"b", "2"}}, "t", "11-2"},
        // A value holding its own placeholder does not loop.
        {{{"self", "x{self}y"}}, "self", "xx{self}yy"},
        {{{"t", "{missing}"}}, "t", "{missing}"},
    };
    for (const auto &c : cases) {
        table_guard t;
        for (const auto &e : c.entries)
            ht_set_copy(t.table, e.first, e.second);
        // ht_expand returns 1 when the key exists and rewrites its value in place. It returns 0
        // for a missing key.
        EXPECT_EQ(ht_expand(c.key, t.table), 1);
        EXPECT_STREQ(ht_get(t.table, c.key), c.expected);
    }
    table_guard t;
    EXPECT_EQ(ht_expand("absent", t.table), 0);
}

TEST(hash_table, expand_walk_order_and_limit) {
    // "{ab}" enters through a's value, but "ab" (bucket 2 of 7) is walked
    // before "a" (bucket 4): only entries later in the walk expand what an
    // earlier replacement inserted.
    table_guard t(7);
    ht_set_copy(t.table, "ab", "B");
    ht_set_copy(t.table, "a", "<{ab}>");
    ht_set_copy(t.table, "NAME", "{a}");
    EXPECT_EQ(ht_expand("NAME", t.table), 1);
    EXPECT_STREQ(ht_get(t.table, "NAME"), "<{ab}>");

    table_guard big;
    ht_set_copy(big.table, "v", std::string(1500, 'v').c_str());
    ht_set_copy(big.table, "t", "{v}{v}{v}");
    EXPECT_EQ(ht_expand("t", big.table), 1);
    // Three copies of 1500 characters would make 4500, but the expanded value is cut to 2047.
    EXPECT_EQ(strlen(ht_get(big.table, "t")), 2047u);
}

TEST(hash_table, null_table_and_key_messages) {
    // A null table or a null key makes ht_set print a message to stderr and return without
    // exiting. This runs in a death-test child so the whole stderr output can be compared.
    EXPECT_EXIT(
        {
            ht_set(nullptr, "k", nullptr);
            table_guard t;
            ht_set(t.table, nullptr, nullptr);
            fflush(stderr);
            exit(0);
        },
        testing::ExitedWithCode(0),
        exact_output{"Failed to set value, HT is NULL\nEmpty NULL Key value\n"});
}
