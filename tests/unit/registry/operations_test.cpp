// Registry operations: request bytes, reply parsing and argument checks,
// against the development registry server.
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "support/hash_table.h"
#include "support/paths.h"
#include "tests/unit/registry/devreg_fixture.h"

namespace {

// call runs one client operation and widens its result to long. request is compared only after
// framing.
struct RequestCase {
    const char *name;
    std::function<long()> call;
    std::string request; // without SOH and EOT
    long result;
};

// Seeds cfg with two values and two sub-nodes and seeds a separate node named other. It then logs
// in, and login clears the request log.
class RegistryOps : public DevRegTest {
  protected:
    void SetUp() override {
        DevRegTest::SetUp();
        devreg_set_value(server, "cfg", "alpha", "1");
        devreg_set_value(server, "cfg", "beta", "two");
        devreg_set_value(server, "cfg.sub1", "x", "10");
        devreg_set_value(server, "cfg.sub2", "x", "20");
        devreg_set_value(server, "other", "beta", "B");
        devreg_set_value(server, "other", "gamma", "G");
        login();
    }
};

TEST_F(RegistryOps, RequestBytesAndResults) {
    char buffer[64];
    // count starts at -1, so the later check of 1 proves that EnumNodes wrote it.
    long count = -1;
    // The cases run in order on one server and depend on each other. Counter with a maximum of 2
    // gives 1, 2, then wraps to 1. KeyCount 3 includes cnt. "made.here" is created, then renamed.
    // other is merged into cfg, then cleared and deleted. A null value sends an empty line.
    // SetValuesList sends every pair ending at a null name in one SetValues. SetValueBool sends 1
    // for 5. SetRoot adds "hosts.". The EvalExpr cases show that comparison ignores case.
    const RequestCase cases[] = {
        {"SetValues", [] { return long(SetValues("n1", "k", "v")); }, "SetValues\nn1\nk\nv\n", 0},
        {"SetValues none", [] { return long(SetValues("n1", "k", nullptr)); },
         "SetValues\nn1\nk\n\n", 0},
        {"SetValuesList",
         [] { return long(SetValuesList("n1", "a", "1", "b", nullptr, "c", "3", nullptr)); },
         "SetValues\nn1\na\n1\nb\n\nc\n3\n", 0},
        {"SetValueFormat", [] { return long(SetValueFormat("n1", "f", "%s-%d", "x", 7)); },
         "SetValues\nn1\nf\nx-7\n", 0},
        {"SetValueInt", [] { return long(SetValueInt("n1", "i", -42)); }, "SetValues\nn1\ni\n-42\n",
         0},
        {"SetValueBool", [] { return long(SetValueBool("n1", "b", 5)); }, "SetValues\nn1\nb\n1\n",
         0},
        {"GetValueLength", [] { return long(GetValueLength("cfg", "beta")); },
         "GetValueLength\ncfg\nbeta\n", 3},
        {"GetValue", [&] { return long(GetValue("cfg", "beta", buffer, sizeof buffer)); },
         "GetValue\ncfg\nbeta\n", 0},
        {"EvalExpr true", [] { return long(EvalExpr("cfg", "beta = \"TWO\"")); },
         "EvalExpr\ncfg\nbeta = \"TWO\"\n", 1},
        {"EvalExpr false", [] { return long(EvalExpr("cfg", "beta <> 'two'")); },
         "EvalExpr\ncfg\nbeta <> 'two'\n", 0},
        {"Counter", [] { return long(Counter("cfg", "cnt", 2)); }, "Counter\ncfg\ncnt\n2\n", 1},
        {"Counter again", [] { return long(Counter("cfg", "cnt", 2)); }, "Counter\ncfg\ncnt\n2\n",
         2},
        {"Counter wraps", [] { return long(Counter("cfg", "cnt", 2)); }, "Counter\ncfg\ncnt\n2\n",
         1},
        {"KeyCount", [] { return long(KeyCount("cfg")); }, "KeyCount\ncfg\n", 3},
        {"DelValue", [] { return long(DelValue("cfg", "cnt")); }, "DelValue\ncfg\ncnt\n", 0},
        {"DelValue missing", [] { return long(DelValue("cfg", "cnt")); }, "DelValue\ncfg\ncnt\n",
         -3},
        {"CreateNode", [] { return long(CreateNode("made.here")); }, "CreateNode\nmade.here\n", 0},
        {"NodeExist", [] { return long(NodeExist("made.here")); }, "NodeExist\nmade.here\n", 1},
        {"NodeExist no", [] { return long(NodeExist("nowhere")); }, "NodeExist\nnowhere\n", 0},
        {"UniqueNode", [&] { return long(UniqueNode("made", "job", buffer, sizeof buffer)); },
         "UniqueNode\nmade\njob\n", 0},
        {"RenameNode", [] { return long(RenameNode("made.here", "there")); },
         "RenameNode\nmade.here\nthere\n", 0},
        {"AppendNode", [] { return long(AppendNode("cfg", "other")); }, "AppendNode\ncfg\nother\n",
         0},
        {"SubtractNode", [] { return long(SubtractNode("cfg", "other")); },
         "SubtractNode\ncfg\nother\n", 0},
        {"AddMissingNode", [] { return long(AddMissingNode("cfg", "other")); },
         "AddMissingNode\ncfg\nother\n", 0},
        {"ClearNode", [] { return long(ClearNode("other")); }, "ClearNode\nother\n", 0},
        {"DelNode", [] { return long(DelNode("other")); }, "DelNode\nother\n", 0},
        {"EnumNodes", [&] { return long(EnumNodes("cfg", 1, buffer, sizeof buffer, &count)); },
         "EnumNodes\ncfg\n1\n", 0},
        {"EnumNodesWhere",
         [&] { return long(EnumNodesWhere("cfg", 0, "x = 20", buffer, sizeof buffer)); },
         "EnumNodesWhere\ncfg\n0\nx = 20\n", 1},
        {"SetRoot", [] { return long(SetRoot("box7")); }, "SetRoot\nhosts.box7\n", 0},
        {"Shutdown", [] { return long(Shutdown(nullptr)); }, "Shutdown\n\n", 0},
    };
    // Clearing before each call leaves only that call's request in the log.
    for (const RequestCase &c : cases) {
        devreg_clear_requests(server);
        EXPECT_EQ(c.call(), c.result) << c.name << ": " << reg_last_error();
        EXPECT_EQ(devreg_last_request(server), framed(c.request)) << c.name;
        const std::string name = c.name;
        // Only calls that fill buffer get their text checked. EnumNodes at index 1 yields sub2,
        // and EnumNodesWhere searching from 0 finds sub2 and returns its index, 1.
        const char *want = name == "GetValue"         ? "two"
                           : name == "UniqueNode"     ? "job1"
                           : name == "EnumNodes"      ? "sub2"
                           : name == "EnumNodesWhere" ? "sub2"
                                                      : nullptr;
        if (want != nullptr) {
            EXPECT_STREQ(buffer, want) << name;
        }
        if (name == "EnumNodes") {
            EXPECT_EQ(count, 1);
        }
    }
    std::string v;
    // n1.c holds "3" from SetValuesList, the last call to write that name.
    EXPECT_TRUE(devreg_get_value(server, "n1", "c", &v));
    EXPECT_EQ(v, "3");
    EXPECT_TRUE(devreg_node_exists(server, "made.there"));
    EXPECT_FALSE(devreg_node_exists(server, "made.here"));
    // Append took beta and gamma, subtract removed them, add-missing brought them back.
    EXPECT_TRUE(devreg_get_value(server, "cfg", "gamma", &v));
    EXPECT_EQ(v, "G");
    EXPECT_FALSE(devreg_node_exists(server, "other"));
    EXPECT_EQ(devreg_root(server), "hosts.box7");
}

// Each bad argument gives -10 and a fixed message. The empty request log at the end shows that
// none of these calls reached the server. A Counter maximum of 0 is rejected as well.
TEST_F(RegistryOps, ArgumentChecksSendNothing) {
    char buffer[16];
    long count;
    reg_recordset set;
    struct Case {
        const char *name;
        std::function<long()> call;
        const char *error;
    };
    const Case cases[] = {
        {"node none", [] { return long(SetValues(nullptr, "k", "v")); }, "Missing Node Path."},
        {"node empty", [] { return long(NodeExist("")); }, "Missing Node Path."},
        {"name none", [] { return long(SetValues("n", nullptr, "v")); }, "Missing Value Name."},
        {"name empty", [] { return long(GetValueLength("n", "")); }, "Missing Value Name."},
        {"list first name", [] { return long(SetValuesList("n", "", "v", nullptr)); },
         "Missing Value Name."},
        {"table", [] { return long(SetNodeValues("n", nullptr)); }, "Missing hast table pointer."},
        {"GetNode table", [] { return long(GetNode("n", nullptr)); },
         "Missing hash table pointer."},
        {"GetValue buffer", [] { return long(GetValue("n", "k", nullptr, 10)); },
         "Missing output buffer path."},
        {"GetValue size", [&] { return long(GetValue("n", "k", buffer, 0)); },
         "Missing output buffer path."},
        {"EvalExpr", [] { return long(EvalExpr("n", "")); }, "Missing Simple Expression."},
        {"Counter", [] { return long(Counter("n", "c", 0)); }, "Negative Max Value not allowed."},
        {"UniqueNode", [&] { return long(UniqueNode("n", "", buffer, sizeof buffer)); },
         "Missing sub-node name template."},
        {"RenameNode", [] { return long(RenameNode("n", nullptr)); },
         "Missing new name for the node."},
        {"AppendNode", [] { return long(AppendNode("n", "")); }, "Missing Node Path."},
        {"SubtractNode", [] { return long(SubtractNode("", "n")); }, "Missing Node Path."},
        {"EnumNodes index", [&] { return long(EnumNodes("n", -1, buffer, sizeof buffer, &count)); },
         "Negative Sub-Node Index."},
        {"EnumNodes buffer", [&] { return long(EnumNodes("n", 0, nullptr, 5, &count)); },
         "Missing Sub-Node Buffer."},
        {"Where start", [&] { return long(EnumNodesWhere("n", -1, "a=1", buffer, sizeof buffer)); },
         "Negative Search start Sub-Node Index."},
        {"Where buffer", [&] { return long(EnumNodesWhere("n", 0, "a=1", nullptr, 0)); },
         "Missing Sub-Node Buffer."},
        {"Where expression",
         [&] { return long(EnumNodesWhere("n", 0, "", buffer, sizeof buffer)); },
         "Missing enumeration match expression."},
        {"Directory callback", [] { return long(Directory("n", "", "", nullptr, 0, nullptr)); },
         "missing callback function."},
        {"EnumTree callback", [] { return long(EnumTree("n", nullptr, nullptr)); },
         "missing callback function."},
        {"RecSet", [] { return long(GetNodeRecSet("n", "", "", nullptr)); },
         "Missing RecordSet pointer."},
        {"RecSet node", [&] { return long(GetNodeRecSet("", "", "", &set)); },
         "Missing Node Path."},
        {"SetRoot host", [] { return long(SetRoot("")); }, "Missing Hostname."},
    };
    for (const Case &c : cases) {
        // Clearing first ensures the message checked comes from this call, not from an earlier
        // one.
        reg_clear_error();
        EXPECT_EQ(c.call(), -10) << c.name;
        EXPECT_STREQ(reg_last_error(), c.error) << c.name;
    }
    EXPECT_EQ(request_count(), 0u);
}

TEST_F(RegistryOps, ValueReadsAndTypedGetters) {
    // The buffer starts with "junk", so the later empty-string check proves that a missing value
    // clears the buffer. A missing value gives -3, and a missing node gives -1.
    char buffer[32] = "junk";
    EXPECT_EQ(GetValue("cfg", "missing", buffer, sizeof buffer), -3);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(GetValue("nonode", "x", buffer, sizeof buffer), -1);

    struct Case {
        const char *value;
        int as_bool; // default 7
        long as_int; // default -1
    };
    // As a bool, a word is judged by its first letter after leading spaces ("Yes", "y", "N"), and
    // a non-negative number by zero or nonzero. "x", "" and "-3" return the default 7. As an int,
    // leading spaces are skipped and text gives 0; only an empty value returns the default -1.
    const Case cases[] = {
        {"Yes", 1, 0}, {"  no", 0, 0}, {"y", 1, 0}, {"N", 0, 0}, {"0", 0, 0},
        {"7", 1, 7},   {" 12", 1, 12}, {"x", 7, 0}, {"", 7, -1}, {"-3", 7, -3},
    };
    for (const Case &c : cases) {
        devreg_set_value(server, "types", "v", c.value);
        EXPECT_EQ(GetValueBool("types", "v", 7), c.as_bool) << c.value;
        EXPECT_EQ(GetValueInt("types", "v", -1), c.as_int) << c.value;
    }
    EXPECT_EQ(GetValueBool("types", "absent", 7), 7);
    EXPECT_EQ(GetValueInt("types", "absent", -1), -1);

    char name[16], value[16];
    // Index 1 of cfg's values is beta. Index 2 is past the end and returns -2, though the request
    // is still sent.
    EXPECT_EQ(EnumValues("cfg", 1, name, sizeof name, value, sizeof value), 0);
    EXPECT_STREQ(name, "beta");
    EXPECT_STREQ(value, "two");
    EXPECT_EQ(EnumValues("cfg", 2, name, sizeof name, value, sizeof value), -2);
    EXPECT_EQ(devreg_last_request(server), framed("EnumValues\ncfg\n2\n"));
}

TEST_F(RegistryOps, ModTimeFromMessageLine) {
    // With status -30 the result is read from the next line, the timestamp, and no error is
    // recorded. With status -1 the next line becomes the error text.
    script_reply("GetNodeModTime", framed("GetNodeModTimeRet\n-30\n1765432100\n"));
    EXPECT_EQ(GetNodeModTime("cfg"), 1765432100L);
    EXPECT_STREQ(reg_last_error(), "");
    EXPECT_EQ(devreg_last_request(server), framed("GetNodeModTime\ncfg\n"));
    script_reply("GetNodeModTime", framed("GetNodeModTimeRet\n-1\ngone\n"));
    EXPECT_EQ(GetNodeModTime("cfg"), -1);
    EXPECT_STREQ(reg_last_error(), "gone");
}

TEST_F(RegistryOps, GetNodeFillsTableAndSetNodeValuesSendsWalkOrder) {
    // The table already holds "BETA". Afterwards only alpha and beta are counted, so that entry
    // does not survive as a third key.
    hash_table *table = ht_create(0, nullptr);
    ASSERT_NE(table, nullptr);
    ht_set_copy(table, "BETA", "old");
    ASSERT_EQ(GetNode("cfg", table), 0);
    EXPECT_STREQ(ht_get(table, "alpha"), "1");
    EXPECT_STREQ(ht_get(table, "beta"), "two");
    EXPECT_EQ(ht_count(table), 2);

    hash_table *out = ht_create(0, nullptr);
    const char *keys[] = {"zeta", "alpha", "Mid", "b", "empty"};
    for (const char *k : keys)
        ht_set_copy(out, k, k);
    // "empty" is left with a null value, which is sent as an empty line.
    ht_set(out, "empty", nullptr);
    std::string expected = "SetValues\nnode.out\n";
    // The expected text follows the table's own iteration order, so the test holds for whatever
    // order the hashing gives rather than for insertion order.
    ht_iterator it = {0, 0, nullptr};
    const char *key;
    char *value;
    while (ht_next(out, &it, &key, &value))
        expected += std::string(key) + "\n" + (value != nullptr ? value : "") + "\n";
    ASSERT_EQ(SetNodeValues("node.out", out), 0) << reg_last_error();
    EXPECT_EQ(devreg_last_request(server), framed(expected));
    ht_destroy(out);
    ht_destroy(table);

    // The last name has no value line and ends in an SOH byte, which makes GetNode return -10.
    script_reply("GetNode", framed("GetNodeRet\n0\nname\nvalue\nbroken\x01"));
    hash_table *partial = ht_create(0, nullptr);
    EXPECT_EQ(GetNode("cfg", partial), -10);
    ht_destroy(partial);
}

// With version 20050310 the count is filled, here 1 for index 0. With 20050309 count becomes 0
// although the sub-node name still arrives. Index 5 lies past both sub-nodes and returns -2.
TEST_F(RegistryOps, EnumNodesCountLineFollowsServerVersion) {
    char buffer[32];
    long count = 99;
    login(20050310);
    ASSERT_EQ(EnumNodes("cfg", 0, buffer, sizeof buffer, &count), 0);
    EXPECT_STREQ(buffer, "sub1");
    EXPECT_EQ(count, 1);
    login(20050309);
    count = 99;
    ASSERT_EQ(EnumNodes("cfg", 1, buffer, sizeof buffer, &count), 0);
    EXPECT_STREQ(buffer, "sub2");
    EXPECT_EQ(count, 0);
    EXPECT_EQ(EnumNodes("cfg", 5, buffer, sizeof buffer, &count), -2);
    // The old server was given a root: the machine branch of the server text.
    EXPECT_EQ(devreg_root(server), "hosts." + address());
}

struct DirLine {
    int type;
    long count;
    std::string first, second;
};

// Copies each call's arguments into the vector passed as user, so the strings outlive the
// callback.
void collect_dir(void *user, int type, long count, const char *first, const char *second) {
    static_cast<std::vector<DirLine> *>(user)->push_back({type, count, first, second});
}

// Seeded cfg yields four lines: sub-node lines of type 1 whose second field is the full path, and
// value lines of type 2 whose second field is the value.
TEST_F(RegistryOps, DirectoryParsesLines) {
    std::vector<DirLine> lines;
    ASSERT_EQ(Directory("cfg", "", "", collect_dir, 0, &lines), 4);
    EXPECT_EQ(devreg_last_request(server), framed("Directory\ncfg\n\n\n0\n"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].type, 1);
    EXPECT_EQ(lines[0].first, "sub1");
    EXPECT_EQ(lines[0].second, "cfg.sub1");
    EXPECT_EQ(lines[2].type, 2);
    EXPECT_EQ(lines[2].first, "alpha");
    EXPECT_EQ(lines[2].second, "1");
    EXPECT_EQ(lines[2].count, 1);

    // The scripted reply shows the parsing rules. A missing or empty count field gives 1, and
    // missing fields give "". The empty line is skipped. A first field of 600 bytes is cut to 512.
    // The result 2 is the status line, not the six lines delivered.
    std::string long_first(600, 'f');
    script_reply("Directory", framed("DirectoryRet\n2\n\n1,a,b,5\n1,c,d\n1,e,f,\n7,x\n9\n" +
                                     std::string("2,") + long_first + ",s\n"));
    lines.clear();
    // Non-empty filters and the flag value 3 each appear as their own request line.
    ASSERT_EQ(Directory("cfg", "p", "q", collect_dir, 3, &lines), 2);
    EXPECT_EQ(devreg_last_request(server), framed("Directory\ncfg\np\nq\n3\n"));
    ASSERT_EQ(lines.size(), 6u);
    const DirLine want[] = {{1, 5, "a", "b"}, {1, 1, "c", "d"}, {1, 1, "e", "f"},
                            {7, 1, "x", ""},  {9, 1, "", ""},   {2, 1, std::string(512, 'f'), "s"}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(lines[i].type, want[i].type) << i;
        EXPECT_EQ(lines[i].count, want[i].count) << i;
        EXPECT_EQ(lines[i].first, want[i].first) << i;
        EXPECT_EQ(lines[i].second, want[i].second) << i;
    }

    // A reply cut short by SOH in mid-line gives -10, and a negative status such as -8 is returned
    // unchanged.
    script_reply("Directory", framed("DirectoryRet\n0\n1,a,b\n1,c\x01"));
    EXPECT_EQ(Directory("cfg", "", "", collect_dir, 0, &lines), -10);
    script_reply("Directory", framed("DirectoryRet\n-8\nno listing\n"));
    EXPECT_EQ(Directory("cfg", "", "", collect_dir, 0, &lines), -8);
}

struct TreeCall {
    intptr_t parent, node;
    int depth, type;
    long number;
    std::string name, value;
};

struct TreeLog {
    std::vector<TreeCall> calls;
    intptr_t next_handle = 100;
};

intptr_t collect_tree(void *user, intptr_t parent, intptr_t node, int depth, int type, long number,
                      const char *name, const char *value) {
    TreeLog *log = static_cast<TreeLog *>(user);
    log->calls.push_back(
        {parent, node, depth, type, number, name, value != nullptr ? value : "(none)"});
    // Each type-1 call gets a fresh handle starting at 100, and every other call gets 0. The
    // handle becomes node for entries inside that level and parent for nested type-1 entries.
    return type == 1 ? log->next_handle++ : 0;
}

TEST_F(RegistryOps, EnumTreeWalksLevelsWithHandles) {
    // The type-2 line before any type-1 line is dropped, and the empty line is skipped. "b," gives
    // an empty value. Type 1 and type 3 lines carry no value, so the callback receives null for
    // them.
    script_reply("EnumTree", framed("EnumTreeRet\n0\n2,stray,1\n1,top,4\n2,a,5\n\n2,b,\n3,top\n"));
    TreeLog log;
    ASSERT_EQ(EnumTree("cfg", collect_tree, &log), 0);
    EXPECT_EQ(devreg_last_request(server), framed("EnumTree\ncfg\n"));
    ASSERT_EQ(log.calls.size(), 4u);
    const TreeCall want[] = {{0, 0, 1, 1, 4, "top", "(none)"},
                             {0, 100, 1, 2, 5, "a", "5"},
                             {0, 100, 1, 2, 5, "b", ""},
                             {0, 100, 1, 3, 5, "top", "(none)"}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log.calls[i].parent, want[i].parent) << i;
        EXPECT_EQ(log.calls[i].node, want[i].node) << i;
        EXPECT_EQ(log.calls[i].depth, want[i].depth) << i;
        EXPECT_EQ(log.calls[i].type, want[i].type) << i;
        EXPECT_EQ(log.calls[i].number, want[i].number) << i;
        EXPECT_EQ(log.calls[i].name, want[i].name) << i;
        EXPECT_EQ(log.calls[i].value, want[i].value) << i;
    }

    // The server's own tree: nested levels get their parent's handle.
    TreeLog real;
    ASSERT_EQ(EnumTree("cfg", collect_tree, &real), 0);
    // The seeded tree produces ten calls. Only the ones shown are checked: sub1 opens at depth 2
    // under handle 100, and its entries use handle 101.
    ASSERT_EQ(real.calls.size(), 10u);
    EXPECT_EQ(real.calls[3].type, 1);
    EXPECT_EQ(real.calls[3].name, "sub1");
    EXPECT_EQ(real.calls[3].depth, 2);
    EXPECT_EQ(real.calls[3].parent, 100);
    EXPECT_EQ(real.calls[4].node, 101);
    EXPECT_EQ(real.calls[4].value, "10");
    EXPECT_EQ(real.calls[9].type, 3);
    EXPECT_EQ(real.calls[9].depth, 1);

    // A reply that ends inside a node ends the walk instead of waiting.
    script_reply("EnumTree", framed("EnumTreeRet\n0\n1,top\n2,a,1\n"));
    TreeLog cut;
    // The walk still returns 0, and only top and a were reported.
    EXPECT_EQ(EnumTree("cfg", collect_tree, &cut), 0);
    EXPECT_EQ(cut.calls.size(), 2u);

    login(20060321);
    // At 20060321 EnumTree is refused with -11, and at 20050309 Directory is refused the same way,
    // each naming the operation in the message.
    EXPECT_EQ(EnumTree("cfg", collect_tree, &log), -11);
    EXPECT_STREQ(reg_last_error(), "[EnumTree] is not supported by this server.");
    login(20050309);
    EXPECT_EQ(Directory("cfg", "", "", collect_dir, 0, nullptr), -11);
    EXPECT_STREQ(reg_last_error(), "[Directory] is not supported by this server.");
}

// temp_path joins GVHOME, the separator and the temppath setting read from the open session. An
// empty setting falls back to TEMP under GVHOME. With no session the same fallback is used and no
// request is sent.
TEST_F(RegistryOps, TempPathReadsSettingOfOpenSession) {
    const char *old = getenv("GVHOME");
    std::string saved = old != nullptr ? old : "";
    // The root is built from PLATFORM_SEPARATOR, so the expected paths match on either separator.
    std::string home = std::string(1, PLATFORM_SEPARATOR) + "gvhome";
    ASSERT_EQ(env_set("GVHOME", home.c_str()), 0);
    std::string fallback = home + PLATFORM_SEPARATOR + "TEMP";

    devreg_set_value(server, "settings.relaybase", "temppath", "spool");
    devreg_clear_requests(server);
    EXPECT_EQ(std::string(temp_path()), home + PLATFORM_SEPARATOR + "spool");
    EXPECT_EQ(devreg_last_request(server), framed("GetValue\nsettings.relaybase\ntemppath\n"));

    devreg_set_value(server, "settings.relaybase", "temppath", "");
    EXPECT_EQ(std::string(temp_path()), fallback);
    reg_disconnect();
    devreg_clear_requests(server);
    EXPECT_EQ(std::string(temp_path()), fallback);
    EXPECT_EQ(request_count(), 0u);

    // Restores the saved GVHOME, passing null when there was none before the test.
    env_set("GVHOME", old != nullptr ? saved.c_str() : nullptr);
}

} // namespace
