// find_new_interface on small listings: which line is taken for the new
// interface, which name is cut from it, and what is printed and run.
#include "netdrv_test_util.h"

namespace {

struct find_result {
    int result;
    std::vector<std::string> calls;
    std::string out;
};

find_result find(const std::string &before_text, const std::string &after_text) {
    recorder r;
    scratch_dir dir;
    std::string before = dir.file("before.lst"), after = dir.file("after.lst");
    write_file(before, before_text);
    write_file(after, after_text);
    netdrv_context ctx = make_context(&r, before, after);
    find_result f;
    f.result = find_new_interface(&ctx, before.c_str(), after.c_str());
    f.calls = r.calls;
    f.out = r.out_text();
    return f;
}

struct listing_case {
    const char *what;
    std::string before;
    std::string after;
    const char *name; // renamed interface, or nullptr when none
};

const std::string BASE = listing({LOOPBACK_ROW, ETHERNET_ROW});
const std::string LONG_ROW = " 12          25        1500  connected     " + std::string(600, 'L');

std::string words_apart(int count) {
    std::string text = "w0";
    for (int i = 1; i <= count; i++)
        text += "  w" + std::to_string(i);
    return text;
}

TEST(FindNewInterface, Table) {
    const listing_case cases[] = {
        {"equal listings", BASE, BASE, nullptr},
        {"both empty", "", "", nullptr},
        {"new line in the middle", BASE, listing({LOOPBACK_ROW, NEW_ROW, ETHERNET_ROW}),
         "Ethernet 3"},
        // The before file runs out first: its final read gives an empty line.
        {"new last line where the before listing ends", "a  b\nc  d\n", "a  b\nc  d\n" + NEW_ROW,
         "Ethernet 3"},
        {"new line in place of the final empty line", BASE,
         listing({LOOPBACK_ROW, ETHERNET_ROW, NEW_ROW}), "Ethernet 3"},
        {"interface gone", listing({LOOPBACK_ROW, NEW_ROW, ETHERNET_ROW}), BASE, "Ethernet"},
        {"after listing shorter", "a  b\nc  d\n", "a  b\n", nullptr},
        {"name with one space", BASE,
         listing({LOOPBACK_ROW, ETHERNET_ROW, " 20  5  1500  connected  Corvane Adapter"}),
         "Corvane Adapter"},
        {"name with two spaces in a row", BASE,
         listing({LOOPBACK_ROW, ETHERNET_ROW, " 20  5  1500  connected  Corvane  Adapter"}),
         "Adapter"},
        {"name after a long run of spaces", "", "7      connected          New One  \n", "New One"},
        {"line ends CRLF", "x  y\r\n", "x  y\r\n 9  25  Wi-Fi 2\r\n", "Wi-Fi 2"},
        {"differing line without a column gap", "a  b\n", "a  b\nsingle spaced line\n", nullptr},
        {"differing line of white space only", "a\n", "a\n  \t \n", nullptr},
        // Lines are read 511 bytes at a time in step: a long equal line keeps
        // both files in step, and a long differing line is taken from its piece.
        {"long equal line, then the new one", listing({LONG_ROW, ETHERNET_ROW}),
         listing({LONG_ROW, NEW_ROW, ETHERNET_ROW}), "Ethernet 3"},
        {"long line differing past byte 511", std::string(511, 'a') + "7  Old Name\n",
         std::string(511, 'a') + "7  New Name\n", "New Name"},
        // At most 61 column gaps are counted: the name then runs from the 61st.
        {"61 gaps", "", words_apart(61) + "\n", "w61"},
        {"62 gaps", "", words_apart(62) + "\n", "w61  w62"},
    };
    for (const listing_case &c : cases) {
        SCOPED_TRACE(c.what);
        find_result f = find(c.before, c.after);
        if (c.name == nullptr) {
            EXPECT_EQ(f.result, -1);
            EXPECT_TRUE(f.calls.empty());
            EXPECT_EQ(f.out, "");
        } else {
            EXPECT_EQ(f.result, 1);
            EXPECT_EQ(f.calls, std::vector<std::string>{rename_command(c.name)});
            EXPECT_EQ(f.out, std::string("Device found(") + c.name + ")");
        }
    }
}

// The piece of a line longer than 511 bytes is compared and cut alone: a
// first piece with no column gap after trimming yields nothing, although the
// whole line has one.
TEST(FindNewInterface, LongLineIsReadInPiecesOf511Bytes) {
    std::string head = "  " + std::string(509, 'h'); // 511 bytes: the first piece
    find_result f = find("", head + "9  Piece Two\n");
    EXPECT_EQ(f.result, -1);
    EXPECT_TRUE(f.calls.empty());
    f = find(head + "\n", head + "9  Piece Two\n");
    EXPECT_EQ(f.result, 1);
    EXPECT_EQ(f.calls, std::vector<std::string>{rename_command("Piece Two")});
}

TEST(FindNewInterface, UnopenableListings) {
    recorder r;
    scratch_dir dir;
    std::string present = dir.file("present.lst"), missing = dir.file("missing.lst");
    write_file(present, BASE);
    netdrv_context ctx = make_context(&r, present, missing);
    EXPECT_EQ(find_new_interface(&ctx, missing.c_str(), present.c_str()), -1);
    EXPECT_EQ(r.out_text(), "Can't open " + missing);
    EXPECT_EQ(find_new_interface(&ctx, present.c_str(), missing.c_str()), -1);
    EXPECT_EQ(r.out_text(), "Can't open " + missing + "Can't open " + missing);
    EXPECT_EQ(find_new_interface(&ctx, nullptr, present.c_str()), -1);
    EXPECT_EQ(find_new_interface(&ctx, present.c_str(), nullptr), -1);
    EXPECT_EQ(r.out_text(), "Can't open " + missing + "Can't open " + missing +
                                "Can't open arguments!Can't open arguments!");
    EXPECT_TRUE(r.calls.empty());
}

// A listing that opens but cannot be read (a folder, where the system lets
// one open it) ends the comparison instead of spinning on a file that never
// reaches its end, and is not taken for a new interface.
TEST(FindNewInterface, UnreadableListing) {
    recorder r;
    scratch_dir dir;
    std::string present = dir.file("present.lst");
    write_file(present, BASE);
    std::string folder = dir.path();
    netdrv_context ctx = make_context(&r, present, folder);
    EXPECT_EQ(find_new_interface(&ctx, folder.c_str(), present.c_str()), -1);
    std::string out = r.out_text();
    EXPECT_TRUE(out == "Can't open " + folder || out == "Can't read " + folder) << out;
    EXPECT_EQ(find_new_interface(&ctx, present.c_str(), folder.c_str()), -1);
    EXPECT_TRUE(r.calls.empty());
}

// A name is put between quotes in a command line: one that would leave them
// is not used, and a rename that does not fit its 512-byte buffer is not run.
TEST(FindNewInterface, NamesThatCannotBeQuotedOrDoNotFit) {
    find_result f = find("a  b\n", "a  b\n 7  35  x\" & del /q c:\\* & \"y\n");
    EXPECT_EQ(f.result, -1);
    EXPECT_TRUE(f.calls.empty());
    EXPECT_EQ(f.out, "Device found(x\" & del /q c:\\* & \"y)Unsafe interface name, not renamed.\n");

    // The longest name leaves the command 511 bytes long.
    std::string fits(511 - rename_command("").size(), 'n'), too_long = fits + "n";
    f = find("", "7  " + fits + "\n");
    EXPECT_EQ(f.result, 1);
    EXPECT_EQ(f.calls, std::vector<std::string>{rename_command(fits)});
    EXPECT_EQ(rename_command(fits).size(), 511u);
    f = find("", "7  " + too_long + "\n");
    EXPECT_EQ(f.result, -1);
    EXPECT_TRUE(f.calls.empty());
    EXPECT_EQ(f.out, "Device found(" + too_long + ")Command too long, not run.\n");
}

} // namespace
