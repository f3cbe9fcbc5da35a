// Shared helpers of the support library tests: scratch folders, native
// paths, file contents and an exact-output matcher for child processes.
#pragma once

#include "platform/files.h"
#include "platform/system.h"
#include "unit/common/scratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// A path written with backslashes, turned into the platform's notation.
inline std::string native(std::string path) {
    for (char &c : path)
        if (c == '\\') c = PLATFORM_SEPARATOR;
    return path;
}

inline bool windows_backend() {
    return PLATFORM_SEPARATOR == '\\';
}

inline std::string read_file(const std::string &path) {
    std::string bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, n);
    fclose(f);
    return bytes;
}

// Text written by a function into a stream, read back.
template <typename F> std::string stream_output(F write) {
    FILE *f = tmpfile();
    if (f == nullptr) return "<no tmpfile>";
    write(f);
    fflush(f);
    rewind(f);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    fclose(f);
    return text;
}

// Death-test matcher: the child's whole standard error equals the text
// (a text-mode stream's CR before LF ignored, and so are the "==pid=="
// notes a sanitizer adds when an allocation fails).
struct exact_output {
    using is_gtest_matcher = void;
    std::string expected;
    bool MatchAndExplain(const std::string &actual, std::ostream *) const {
        std::string text;
        size_t at = 0;
        while (at < actual.size()) {
            size_t end = actual.find('\n', at);
            end = end == std::string::npos ? actual.size() : end + 1;
            std::string line = actual.substr(at, end - at);
            if (line.compare(0, 2, "==") != 0)
                for (char c : line)
                    if (c != '\r') text += c;
            at = end;
        }
        return text == expected;
    }
    void DescribeTo(std::ostream *os) const { *os << "is exactly \"" << expected << "\""; }
    void DescribeNegationTo(std::ostream *os) const { *os << "is not \"" << expected << "\""; }
};

// Second processes: the test program runs itself again with only the helper
// test child_process.<name>, which acts on the variables it is given and
// ends with its own exit code. The helpers skip themselves in a normal run.
inline bool in_child_process() {
    return getenv("CRVN_SUPP_CHILD") != nullptr;
}

inline int run_child(const std::string &name,
                     const std::vector<std::pair<std::string, std::string>> &vars) {
    char self[1024];
    if (program_file_path(self, sizeof self) != 0) return -1;
    env_set("CRVN_SUPP_CHILD", "1");
    for (const auto &v : vars)
        env_set(v.first.c_str(), v.second.c_str());
    std::string line =
        "\"" + std::string(self) + "\" --gtest_brief=1 --gtest_filter=child_process." + name;
    int code = -1;
    int error = 0;
    int result = run_hidden(line.c_str(), nullptr, 0, &code, &error);
    for (const auto &v : vars)
        env_set(v.first.c_str(), nullptr);
    env_set("CRVN_SUPP_CHILD", nullptr);
    return result == RUN_OK ? code : -1;
}

inline std::string child_var(const char *name) {
    const char *value = getenv(name);
    return value != nullptr ? value : "";
}
