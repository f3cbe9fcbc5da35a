// Home directory, job and temporary paths, join_path and make_dirs.
#include "support/paths.h"

#include "platform/host_identity.h"
#include "platform/system.h"
#include "support_test_util.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Sets variables for one test and restores the previous values afterwards.
class env_guard {
  public:
    void set(const char *name, const char *value) {
        const char *old = getenv(name);
        saved_.push_back({name, old != nullptr ? old : "", old != nullptr});
        env_set(name, value);
    }
    ~env_guard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            env_set(it->name.c_str(), it->present ? it->value.c_str() : nullptr);
    }

  private:
    struct saved {
        std::string name;
        std::string value;
        bool present;
    };
    std::vector<saved> saved_;
};

std::string setting_value;
int fake_setting_reader(const char *node, const char *name, char *out, size_t size) {
    if (setting_value.empty() || strcmp(node, "settings.relaybase") != 0 ||
        strcmp(name, "temppath") != 0)
        return 0;
    snprintf(out, size, "%s", setting_value.c_str());
    return 1;
}

} // namespace

TEST(paths, constants) {
    EXPECT_STREQ(library_version(), "1.0.1.2");
    EXPECT_STREQ(platform_name(), windows_backend() ? "win32" : "posix");
    EXPECT_EQ(os_family(), 1);
}

TEST(paths, home_subdirectories) {
    env_guard env;
    for (const char *home : {"C:\\app\\", "C:\\app"}) {
        env.set("GVHOME", native(home).c_str());
        EXPECT_EQ(std::string(home_forms()), native("C:\\app\\forms")) << home;
        EXPECT_EQ(std::string(home_rules()), native("C:\\app\\rules"));
        EXPECT_EQ(std::string(home_scripts()), native("C:\\app\\scripts"));
        EXPECT_EQ(std::string(home_images()), native("C:\\app\\images"));
        EXPECT_EQ(std::string(home_metafile()), native("C:\\app\\metafile"));
        EXPECT_EQ(std::string(home_indexes()), native("C:\\app\\indexes"));
        EXPECT_EQ(std::string(home_temp()), native("C:\\app\\temp"));
        EXPECT_EQ(std::string(home_subdir("x")), native("C:\\app\\x"));
    }
    env.set("GVHOME", std::string(300, 'h').c_str());
    EXPECT_EQ(strlen(home_forms()), PATH_RESULT_SIZE - 1);
    env.set("GVHOME", nullptr);
    EXPECT_STREQ(home_forms(), "");
}

TEST(paths, job_path_reads_home_once) {
    env_guard env;
    env.set("GVHOME", native("C:\\jobs_home").c_str());
    EXPECT_EQ(std::string(job_path("dfilePath")), native("C:\\jobs_home\\jobs"));
    EXPECT_EQ(std::string(job_path("SPOOLPATH")), native("C:\\jobs_home\\jobs"));
    EXPECT_STREQ(job_path("other"), "");
    EXPECT_STREQ(job_path(nullptr), "");
    env.set("GVHOME", native("C:\\elsewhere").c_str());
    EXPECT_EQ(std::string(job_path("spoolpath")), native("C:\\jobs_home\\jobs"));
}

TEST(paths, temp_path_order) {
    env_guard env;
    env.set("GVHOME", native("C:\\gv").c_str());
    env.set("GVTEMP", native("C:\\gvtemp").c_str());
    env.set("TEMP", native("C:\\temp").c_str());
    env.set("TMP", native("C:\\tmp").c_str());

    support_set_setting_reader(fake_setting_reader);
    setting_value = native(".\\spool\\t");
    EXPECT_EQ(std::string(temp_path()), native("C:\\gv\\spool\\t"));
    setting_value = native("D:\\abs");
    EXPECT_EQ(std::string(temp_path()), native("D:\\abs"));
    setting_value.clear(); // an empty setting falls through
    EXPECT_EQ(std::string(temp_path()), native("C:\\gv\\TEMP"));
    support_set_setting_reader(nullptr);

    EXPECT_EQ(std::string(temp_path()), native("C:\\gv\\TEMP"));
    env.set("GVHOME", nullptr);
    EXPECT_EQ(std::string(temp_path()), native("C:\\gvtemp"));
    env.set("GVTEMP", nullptr);
    EXPECT_EQ(std::string(temp_path()), native("C:\\temp"));
    env.set("TEMP", nullptr);
    EXPECT_EQ(std::string(temp_path()), native("C:\\tmp"));
    env.set("TMP", nullptr);
    EXPECT_STREQ(temp_path(), "");
}

TEST(paths, temp_dir_and_file_name) {
    scratch_dir dir("tmp");
    env_guard env;
    env.set("GVHOME", dir.path().c_str());
    std::string expected = dir.path() + PLATFORM_SEPARATOR + "TEMP";
    ASSERT_EQ(std::string(temp_dir()), expected);
    EXPECT_EQ(path_kind(expected.c_str()), 1); // created
    env.set("GVHOME", nullptr);
    EXPECT_EQ(std::string(temp_dir()), expected); // cached

    std::string name = temp_file_name();
    std::string pid = "_" + std::to_string(hostid_process_id());
    // The name lies in the temporary folder and starts with the prefix.
    std::string base = name.substr(name.find_last_of(PLATFORM_SEPARATOR) + 1);
    EXPECT_EQ(base.compare(0, 3, "GV_"), 0) << name;
    EXPECT_NE(base.find(pid), std::string::npos) << name;
    EXPECT_EQ(path_kind(name.c_str()), -1) << name;
    EXPECT_LT(name.size(), PATH_RESULT_SIZE);
}

TEST(paths, is_absolute_path) {
    struct {
        const char *path;
        int absolute;
    } cases[] = {
        {"\\x", 1},  {"C:\\x", 1}, {"C:", 1}, {"..\\x", 1}, {"..x", 0},
        {".\\x", 0}, {"x\\y", 0},  {"", 0},   {"..", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_absolute_path(native(c.path).c_str()), c.absolute) << c.path;
}

TEST(paths, join_path) {
    struct {
        const char *base; // nullptr: none
        const char *path;
        size_t size;
        const char *result;
    } cases[] = {
        {"C:\\app", ".\\data\\x", 64, "C:\\app\\data\\x"},
        {"C:\\app", "..\\x", 64, "..\\x"},
        {"C:\\app\\", "x", 64, "C:\\app\\x"},
        {"C:\\app", "D:\\y", 64, "D:\\y"},
        {nullptr, ".\\x", 64, "x"},
        {nullptr, "x", 64, "x"},
        {"C:\\app", "abcdef", 9, "C:\\app\\a"},
        {"C:\\app", "D:\\long", 4, "D:\\"},
    };
    for (const auto &c : cases) {
        char out[64];
        std::string base = c.base != nullptr ? native(c.base) : "";
        join_path(c.base != nullptr ? base.c_str() : nullptr, native(c.path).c_str(), out, c.size);
        EXPECT_EQ(std::string(out), native(c.result)) << c.path;
    }
    char out[8] = "junk";
    EXPECT_STREQ(join_path("base", nullptr, out, sizeof out), "");
}

TEST(paths, make_dirs) {
    scratch_dir dir("mk");
    std::string nested = dir.path() + native("\\a\\b\\\\c\\");
    EXPECT_EQ(make_dirs(nested.c_str()), 1);
    EXPECT_EQ(path_kind((dir.path() + native("\\a\\b\\c")).c_str()), 1);
    EXPECT_EQ(make_dirs(nested.c_str()), 1); // existing folders are fine

    write_file(dir.file("file"), "x");
    std::string through_file = dir.path() + native("\\file\\sub");
    EXPECT_EQ(make_dirs(through_file.c_str()), 0);
    EXPECT_EQ(std::string(util_last_error()), dir.file("file") + ": is not a directory!");
    EXPECT_EQ(path_kind((through_file).c_str()), -1);

    // A name longer than the file system allows cannot be created.
    std::string too_long = dir.path() + PLATFORM_SEPARATOR + std::string(256, 'n');
    EXPECT_EQ(make_dirs((too_long + PLATFORM_SEPARATOR + "x").c_str()), 0);
    // The message outgrows the 256-byte error text and is cut there.
    std::string expected = "Failed to create directory: " + too_long + " - ";
    ASSERT_GE(expected.size(), UTIL_ERROR_SIZE - 1);
    EXPECT_EQ(std::string(util_last_error()), expected.substr(0, UTIL_ERROR_SIZE - 1));
}
