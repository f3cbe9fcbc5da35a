// Scratch folders and files for unit tests of any module.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

// A fresh, empty folder for one test, removed again with it.
class scratch_dir {
  public:
    // The name joins the tag, a per-process serial and the steady clock's tick count, so two
    // objects in one process never share a folder; any leftover folder of that name is removed
    // first, and errors from both steps are ignored.
    explicit scratch_dir(const char *tag = "unit") {
        namespace fs = std::filesystem;
        static int serial;
        path_ = fs::temp_directory_path() /
                ("crvn_" + std::string(tag) + "_" + std::to_string(++serial) + "_" +
                 std::to_string(static_cast<long long>(
                     std::chrono::steady_clock::now().time_since_epoch().count())));
        std::error_code ignored;
        fs::remove_all(path_, ignored);
        fs::create_directories(path_, ignored);
    }
    // Removes the folder with all its contents; errors are swallowed so the destructor cannot
    // throw.
    ~scratch_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string path() const { return path_.string(); }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// On a failed open ASSERT_NE marks the test failed and returns from this helper only; the calling
// test carries on.
inline void write_file(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}
