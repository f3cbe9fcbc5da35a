// GetNodeRecSet and the record-set accessors.
#include <string>

#include "tests/unit/registry/devreg_fixture.h"

namespace {

// Separator placed between field names in the request and between key and values in each reply
// line; held as a std::string so it can be joined with + into longer frames.
const std::string FS = "\x1c";

// Logs in before each test and owns one record set: SetUp initialises it, TearDown frees it, and a
// test that calls GetNodeRecSet a second time frees it first.
class RecordSets : public DevRegTest {
  protected:
    reg_recordset set;
    void SetUp() override {
        DevRegTest::SetUp();
        recset_init(&set);
        login();
    }
    void TearDown() override {
        recset_free(&set);
        DevRegTest::TearDown();
    }
};

// Nodes a, b, c are written in that order but come back as c, b, a, so record index 1 is "c" and
// index 3 is "a".
TEST_F(RecordSets, RecordsRunInReverseOrderOfLines) {
    devreg_set_value(server, "jobs.a", "state", "run");
    devreg_set_value(server, "jobs.a", "pages", "3");
    devreg_set_value(server, "jobs.b", "state", "done");
    devreg_set_value(server, "jobs.c", "pages", "12");
    const std::string fields = "state" + FS + "pages";
    ASSERT_EQ(GetNodeRecSet("jobs", "", fields.c_str(), &set), 0) << reg_last_error();
    // An empty where clause still goes out as its own blank line, so the request always has node,
    // where clause and field list lines.
    EXPECT_EQ(devreg_last_request(server), framed("GetNodeRecSet\njobs\n\n" + fields + "\n"));
    ASSERT_EQ(set.count, 3);
    const char *order[] = {"c", "b", "a"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(recset_record(&set, i + 1), nullptr);
        EXPECT_STREQ(recset_record(&set, i + 1)->key, order[i]);
        EXPECT_EQ(recset_record(&set, i + 1)->field_count, 2);
    }
    EXPECT_EQ(recset_record(&set, 0), nullptr);
    EXPECT_EQ(recset_record(&set, 4), nullptr);
    reg_record *c = recset_record(&set, 1);
    // jobs.c never got a state value, so its first field reads as null rather than as an empty
    // string; an index at or past field_count (2) or below 0 also gives null.
    EXPECT_EQ(recset_field(c, 0), nullptr); // empty field
    EXPECT_STREQ(recset_field(c, 1), "12");
    EXPECT_EQ(recset_field(c, 2), nullptr);
    EXPECT_EQ(recset_field(c, -1), nullptr);
    // Key lookup ignores case, so "B" finds record b, while field lookup compares exactly, so
    // "DONE" finds nothing.
    EXPECT_EQ(recset_find_key(&set, "B"), recset_record(&set, 2));
    EXPECT_EQ(recset_find_key(&set, "zz"), nullptr);
    EXPECT_EQ(recset_find_field(&set, 0, "done"), recset_record(&set, 2));
    EXPECT_EQ(recset_find_field(&set, 0, "DONE"), nullptr);
    // A null value to look for matches the first record whose field is empty, which is c.
    EXPECT_EQ(recset_find_field(&set, 0, nullptr), c);
    EXPECT_EQ(recset_find_field(&set, 2, "x"), nullptr);

    recset_free(&set);
    // The where clause is passed through to the server, which leaves only jobs.a with state run.
    ASSERT_EQ(GetNodeRecSet("jobs", "state = 'run'", fields.c_str(), &set), 0);
    ASSERT_EQ(set.count, 1);
    EXPECT_STREQ(set.first->key, "a");
    EXPECT_STREQ(recset_field(set.first, 0), "run");
}

TEST_F(RecordSets, LineParsing) {
    std::string long_key(600, 'k');
    std::string long_value(9000, 'v');
    // The reply line that starts with the separator has an empty key, the "one" line carries one
    // more value than the two fields asked for, the long line has a 600-byte key and a 9000-byte
    // value, and "bare" has no separator at all.
    script_reply("GetNodeRecSet",
                 framed("GetNodeRecSetRet\n0\n" + FS + "skipped\n" + "one" + FS + "1" + FS + "2" +
                        FS + "extra\n" + long_key + FS + long_value + FS + "z\n" + "bare\n"));
    // A null where clause is sent as the same empty line as "".
    ASSERT_EQ(GetNodeRecSet("n", nullptr, ("f" + FS + "g").c_str(), &set), 0);
    EXPECT_EQ(devreg_last_request(server), framed("GetNodeRecSet\nn\n\nf" + FS + "g\n"));
    // Three records, not four: the line with the empty key is not kept, and the rest again come
    // back last line first.
    ASSERT_EQ(set.count, 3);
    reg_record *bare = recset_record(&set, 1);
    EXPECT_STREQ(bare->key, "bare");
    // A line with no separator yields a key and no field values.
    EXPECT_EQ(recset_field(bare, 0), nullptr);
    reg_record *cut = recset_record(&set, 2);
    // The key is cut to 512 bytes, while the 9000-byte value is kept whole, so the cut applies
    // only to keys.
    EXPECT_TRUE(std::string(cut->key) == std::string(512, 'k')) << std::string(cut->key).size();
    EXPECT_TRUE(std::string(recset_field(cut, 0)) == long_value);
    EXPECT_STREQ(recset_field(cut, 1), "z");
    reg_record *one = recset_record(&set, 3);
    EXPECT_STREQ(recset_field(one, 1), "2");

    // No field list: one slot and a field count of 0.
    recset_free(&set);
    // With an empty field list the reply's value has no slot to land in.
    script_reply("GetNodeRecSet", framed("GetNodeRecSetRet\n0\nk" + FS + "v\n"));
    ASSERT_EQ(GetNodeRecSet("n", "", "", &set), 0);
    ASSERT_EQ(set.count, 1);
    EXPECT_EQ(set.first->field_count, 0);
    EXPECT_EQ(recset_field(set.first, 0), nullptr);
}

TEST_F(RecordSets, BrokenReplies) {
    // An SOH byte inside the reply body is treated as the start of a new block, so the call fails
    // with -10 and the blocksize message.
    script_reply("GetNodeRecSet", framed("GetNodeRecSetRet\n0\na\nb\x01"));
    EXPECT_EQ(GetNodeRecSet("n", "", "f", &set), -10);
    EXPECT_STREQ(reg_last_error(),
                 "Unexpected registry SOH marker - possible TCP/IP blocksize problems.");
    // Frees whatever was filled before the failure so the next call starts from an empty set.
    recset_free(&set);

    // A negative status is returned as is and the line after it becomes the error text.
    script_reply("GetNodeRecSet", framed("GetNodeRecSetRet\n-1\nNo such node\n"));
    EXPECT_EQ(GetNodeRecSet("n", "", "f", &set), -1);
    EXPECT_STREQ(reg_last_error(), "No such node");

    // The server closes after an unterminated frame, which reads as a lost connection with -10.
    script_reply("GetNodeRecSet", "\x01GetNodeRecSetRet\n0\na\n", DEVREG_DROP);
    EXPECT_EQ(GetNodeRecSet("n", "", "f", &set), -10);
    EXPECT_STREQ(reg_last_error(), "Connection with the registry server lost.");
}

TEST(RecordSetAccessors, TypedFields) {
    char v0[] = " Yes", v1[] = "ON", v2[] = "2", v3[] = "0", v4[] = "off", v5[] = "12.5x",
         v6[] = "-4", v7[] = "\tyes";
    char *values[] = {v0, v1, v2, v3, v4, v5, v6, v7, nullptr};
    char key[] = "k";
    // Built by hand with field_count 9 while only indexes 0 to 8 exist and slot 8 is null, so
    // index 8 tests a null value and index 9 tests one past the count.
    reg_record record = {key, 9, nullptr, values};
    struct Case {
        int index;
        int as_bool;
        long as_int;
        double as_real;
    };
    // Fallbacks are 5 for bool, -1 for int and -1.0 for real. " Yes", "ON" and "\tyes" read as
    // true but are not numbers; "2" is 2; "12.5x" gives 12 and 12.5 from its leading digits; "-4"
    // gives 0 and the -1 fallbacks.
    const Case cases[] = {
        {0, 1, -1, -1.0}, {1, 1, -1, -1.0}, {2, 1, 2, 2.0},   {3, 0, 0, 0.0},   {4, 0, -1, -1.0},
        {5, 1, 12, 12.5}, {6, 0, -1, -1.0}, {7, 1, -1, -1.0}, {8, 5, -1, -1.0}, {9, 5, -1, -1.0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(recset_field_bool(&record, c.index, 5), c.as_bool) << c.index;
        EXPECT_EQ(recset_field_int(&record, c.index, -1), c.as_int) << c.index;
        EXPECT_DOUBLE_EQ(recset_field_real(&record, c.index, -1.0), c.as_real) << c.index;
    }
    // Null records and sets give the fallback or null, and init and free accept null without
    // failing.
    EXPECT_EQ(recset_field_bool(nullptr, 0, 3), 3);
    EXPECT_EQ(recset_record(nullptr, 1), nullptr);
    EXPECT_EQ(recset_find_key(nullptr, "k"), nullptr);
    recset_free(nullptr);
    recset_init(nullptr);
}

} // namespace
