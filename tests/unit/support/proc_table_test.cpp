// Process registry: record bytes, registration across real processes,
// purge of ended processes, status updates and dumps.
#include "support/proc_table.h"

#include "platform/host_identity.h"
#include "platform/local_time.h"
#include "support_test_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

uint32_t own_pid() {
    return (uint32_t)hostid_process_id();
}

std::string le32(uint32_t v) {
    std::string b;
    for (int i = 0; i < 4; i++)
        b += (char)(v >> (8 * i));
    return b;
}

std::string le64(uint64_t v) {
    return le32((uint32_t)v) + le32((uint32_t)(v >> 32));
}

std::string field(const std::string &text) {
    std::string f = text.substr(0, PROC_TEXT_SIZE);
    f.resize(PROC_TEXT_SIZE, '\0');
    return f;
}

std::string record_bytes(const std::string &name, const std::string &status,
                         const std::string &message, int32_t job, uint32_t pid, int64_t updated,
                         int64_t created, int32_t control) {
    return field(name) + field(status) + field(message) + le32((uint32_t)job) + le32(pid) +
           le64((uint64_t)updated) + le64((uint64_t)created) + le32((uint32_t)control) + le32(0);
}

uint64_t get64(const std::string &bytes, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = v << 8 | (unsigned char)bytes[at + i];
    return v;
}

uint32_t get32(const std::string &bytes, size_t at) {
    return (uint32_t)get64(bytes.substr(at, 4) + std::string(4, '\0'), 0);
}

std::string local_text(int64_t t) {
    std::tm tm = {};
    local_time(t, &tm);
    char text[64];
    strftime(text, sizeof text, "%d/%m/%y %H:%M:%S", &tm);
    return text;
}

// Each test works on its own table file.
class proc_table_test : public testing::Test {
  protected:
    scratch_dir dir{"proc"};
    std::string table = dir.file("uf.pid");
    void SetUp() override {
        proc_table_set_file(table.c_str());
        proc_set_job(0);
    }
    void TearDown() override {
        proc_unregister();
        proc_table_set_file(nullptr);
    }
    // The pid of a process that has run and been collected.
    uint32_t ended_pid() {
        std::string file = dir.file("pid.txt");
        EXPECT_EQ(run_child("write_pid", {{"CRVN_SUPP_OUT", file}}), 0);
        return (uint32_t)strtoul(read_file(file).c_str(), nullptr, 10);
    }
};

} // namespace

TEST(child_process, write_pid) {
    if (!in_child_process()) GTEST_SKIP() << "helper of the process registry tests";
    write_file(child_var("CRVN_SUPP_OUT"), std::to_string(hostid_process_id()));
    exit(0);
}

TEST(child_process, register) {
    if (!in_child_process()) GTEST_SKIP() << "helper of the process registry tests";
    // The message of a refused name goes to standard error: keep it.
    if (freopen(child_var("CRVN_SUPP_ERR").c_str(), "w", stderr) == nullptr) exit(5);
    proc_table_set_file(child_var("CRVN_SUPP_TABLE").c_str());
    int result =
        proc_register(child_var("CRVN_SUPP_NAME").c_str(), child_var("CRVN_SUPP_UNIQUE") == "1");
    exit(result == -1 ? 3 : result == 0 ? 0 : 4);
}

TEST_F(proc_table_test, record_layout_is_byte_exact) {
    proc_set_job(42);
    int64_t before = wall_clock_seconds();
    ASSERT_EQ(proc_register("writer", 0), 0);
    int64_t after = wall_clock_seconds();
    std::string bytes = read_file(table);
    ASSERT_EQ(bytes.size(), PROC_RECORD_SIZE);
    int64_t created = (int64_t)get64(bytes, 256);
    EXPECT_GE(created, before);
    EXPECT_LE(created, after);
    EXPECT_EQ(bytes,
              record_bytes("writer", "*None*", "*None*", 42, own_pid(), created, created, 0));

    proc_set_job(-3);
    proc_set_status("busy");
    std::string message(100, 'm');
    proc_set_message(message.c_str());
    bytes = read_file(table);
    ASSERT_EQ(bytes.size(), PROC_RECORD_SIZE);
    int64_t updated = (int64_t)get64(bytes, 248);
    EXPECT_GE(updated, created);
    // An 80-character text fills its field without a terminator.
    EXPECT_EQ(bytes, record_bytes("writer", "busy", std::string(80, 'm'), -3, own_pid(), updated,
                                  created, 0));

    proc_report_fatal("fatal stop");
    bytes = read_file(table);
    EXPECT_EQ(bytes.substr(80, 80), field("fatal stop"));
    EXPECT_EQ(bytes.substr(160, 80), field("fatal stop"));

    proc_unregister();
    EXPECT_EQ(read_file(table).size(), 0u);
    proc_set_status("after unregister"); // no name: nothing happens
    EXPECT_EQ(read_file(table).size(), 0u);
}

TEST_F(proc_table_test, registering_again_replaces_the_record) {
    ASSERT_EQ(proc_register("twice", 0), 0);
    std::string bytes = read_file(table);
    // Age the stored times, then register again.
    write_file(table, bytes.substr(0, 248) + le64(1000) + le64(1000) + bytes.substr(264));
    ASSERT_EQ(proc_register("twice", 1), 0);
    bytes = read_file(table);
    ASSERT_EQ(bytes.size(), PROC_RECORD_SIZE);
    EXPECT_GT((int64_t)get64(bytes, 248), 1000);
    EXPECT_GT((int64_t)get64(bytes, 256), 1000);

    // A record lost meanwhile comes back with the next status update.
    write_file(table, "");
    proc_set_status("back");
    bytes = read_file(table);
    ASSERT_EQ(bytes.size(), PROC_RECORD_SIZE);
    EXPECT_EQ(bytes.substr(0, 80), field("twice"));
    EXPECT_EQ(bytes.substr(80, 80), field("back"));
}

TEST_F(proc_table_test, unique_names_across_processes) {
    ASSERT_EQ(proc_register("shared", 1), 0);
    std::string err = dir.file("err.txt");
    std::vector<std::pair<std::string, std::string>> vars = {{"CRVN_SUPP_TABLE", table},
                                                             {"CRVN_SUPP_NAME", "shared"},
                                                             {"CRVN_SUPP_UNIQUE", "1"},
                                                             {"CRVN_SUPP_ERR", err}};
    EXPECT_EQ(run_child("register", vars), 3);
    std::string message = read_file(err);
    message.erase(std::remove(message.begin(), message.end(), '\r'), message.end());
    EXPECT_EQ(message, "Name shared already registered\n");
    EXPECT_EQ(read_file(table).size(), PROC_RECORD_SIZE);

    // Without the unique flag both processes hold a record of that name.
    vars[2].second = "0";
    EXPECT_EQ(run_child("register", vars), 0);
    std::string bytes = read_file(table);
    ASSERT_EQ(bytes.size(), 2 * PROC_RECORD_SIZE);
    EXPECT_EQ(bytes.substr(0, 80), field("shared"));
    EXPECT_EQ(bytes.substr(PROC_RECORD_SIZE, 80), field("shared"));
    uint32_t child = get32(bytes, PROC_RECORD_SIZE + 244);
    EXPECT_NE(child, own_pid());

    // The child has ended: the next opening purges its record.
    EXPECT_EQ(proc_count(), 1);
    bytes = read_file(table);
    ASSERT_EQ(bytes.size(), PROC_RECORD_SIZE);
    EXPECT_EQ(get32(bytes, 244), own_pid());
}

TEST_F(proc_table_test, purge_and_partial_record) {
    uint32_t dead = ended_pid();
    ASSERT_NE(dead, 0u);
    ASSERT_NE(dead, own_pid());
    std::string mine = record_bytes("mine", "s", "m", 1, own_pid(), 5, 5, 0);
    std::string gone = record_bytes("gone", "s", "m", 1, dead, 5, 5, 0);
    write_file(table, gone + mine + gone + std::string(100, 'p'));
    ASSERT_EQ(proc_table_open(), 1);
    EXPECT_EQ(proc_find_name("mine"), 0);
    EXPECT_EQ(proc_find_name("gone"), -1);
    EXPECT_EQ(proc_find_pid(own_pid()), 0);
    ASSERT_NE(proc_entry(0), nullptr);
    EXPECT_STREQ(proc_entry(0)->status, "s");
    EXPECT_EQ(proc_entry(1), nullptr);
    EXPECT_EQ(proc_is_alive(0), 1);
    proc_table_close();
    // Dead records and the trailing partial record are gone from the file.
    EXPECT_EQ(read_file(table), mine);
}

TEST_F(proc_table_test, network_table_never_purges) {
    if (windows_backend()) GTEST_SKIP() << "a network path needs a server";
    // Here the name is an ordinary relative file name.
    uint32_t dead = ended_pid();
    std::string gone = record_bytes("gone", "s", "m", 1, dead, 5, 5, 0);
    std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const char *network = "\\\\server\\share\\uf.pid";
    write_file(network, gone);
    proc_table_set_file(network);
    EXPECT_EQ(proc_count(), 1);
    EXPECT_EQ(read_file(network), gone);
    proc_table_set_file(table.c_str());
    std::filesystem::current_path(cwd);
}

TEST_F(proc_table_test, busy_file_gives_an_empty_table_and_no_write) {
    std::string other = record_bytes("other", "s", "m", 1, own_pid() + 1000000, 5, 5, 0);
    write_file(table, other);
    FILE *holder = file_open_exclusive(table.c_str());
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(proc_count(), 0);
    EXPECT_EQ(proc_register("blocked", 0), 0);
    fclose(holder);
    EXPECT_EQ(read_file(table), other);
}

TEST_F(proc_table_test, dumps) {
    const int64_t created = 1700000000;
    const int64_t updated = 1700003661;
    std::string record =
        record_bytes("dumper", "st", std::string(80, 'q'), 7, own_pid(), updated, created, 7);
    write_file(table, record + record_bytes("second", "a", "b", 0, own_pid(), updated, created, 1));
    char pid[16];
    snprintf(pid, sizeof pid, "%5lu", (unsigned long)own_pid());
    std::string c = local_text(created);
    std::string u = local_text(updated);
    std::string expected =
        std::string("    PID            : ") + pid + "\n" + "    Name           : dumper\n" +
        "    Job            : 7\n" + "    Exists?        :  Alive\n" + "    Created        : " + c +
        "\n" + "    Updated        : " + u + "\n" + "    Current status : st\n" +
        "    last message   : " + std::string(80, 'q') + "\n" + "    Control Status : Unknown\n\n" +
        "    PID            : " + pid + "\n" + "    Name           : second\n" +
        "    Job            : 0\n" + "    Exists?        :  Alive\n" + "    Created        : " + c +
        "\n" + "    Updated        : " + u + "\n" + "    Current status : a\n" +
        "    last message   : b\n" + "    Control Status : Suspended\n\n";
    std::string text = stream_output([](FILE *f) { proc_dump_to(f); });
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    EXPECT_EQ(text, expected);

    std::string csv = std::string(pid) + ",\"dumper\",7,\" Alive\",\"" + c + "\",\"" + u +
                      "\",\"st\",\"" + std::string(80, 'q') + "\",\"Unknown\"" + pid +
                      ",\"second\",0,\" Alive\",\"" + c + "\",\"" + u +
                      "\",\"a\",\"b\",\"Suspended\"";
    EXPECT_EQ(stream_output([](FILE *f) { proc_dump_csv_to(f); }), csv);
}

TEST(proc_table, control_status_names) {
    struct {
        int32_t value;
        const char *name;
    } cases[] = {{0, "Running"}, {1, "Suspended"}, {2, "Terminating"},
                 {3, "Unknown"}, {7, "Unknown"},   {-1, "Unknown"}};
    for (const auto &c : cases)
        EXPECT_STREQ(control_status_name(c.value), c.name);
    proc_table_set_file("custom.pid");
    EXPECT_STREQ(proc_table_file(), "custom.pid");
    proc_table_set_file(nullptr);
    EXPECT_STREQ(proc_table_file(), "uf.pid");
}
