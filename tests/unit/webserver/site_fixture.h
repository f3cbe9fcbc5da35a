// site_fixture - a hand-built context and connection for the dispatch,
// static-file and listing code; no sockets, no running server.
#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/strings.h"
#include "platform/threads.h"
#include "webserver/websvr.h"
#include "config_fixture.h"

namespace site_test {

inline void ignore_log(websvr_connection *, const websvr_request_info *, const char *) {}

struct site {
    std::unique_ptr<websvr_context> ctx{new websvr_context{}};
    std::unique_ptr<websvr_connection> conn{new websvr_connection{}};

    site() {
        lock_init(&ctx->callback_lock);
        ctx->log_callback = ignore_log;
        conn->ctx = ctx.get();
        set(OPT_ROOT, nullptr);
    }
    ~site() {
        drop_connection_config(conn.get());
        for (int i = 0; i < ctx->num_callbacks; i++)
            free(ctx->callbacks[i].uri_pattern);
        lock_destroy(&ctx->callback_lock);
    }
    void set(int slot, const char *value) { set_connection_option(conn.get(), slot, value); }
    void header(const char *name, const char *value) {
        websvr_request_info &ri = conn->request_info;
        ri.http_headers[ri.num_headers].name = const_cast<char *>(name);
        ri.http_headers[ri.num_headers].value = const_cast<char *>(value);
        ri.num_headers++;
    }
};

// A fresh directory under the system's temporary directory, removed at the end.
struct scratch_dir {
    std::filesystem::path path;

    explicit scratch_dir(const char *tag) {
        path = std::filesystem::temp_directory_path() /
               (std::string("crvn-site-") + tag + "-" + std::to_string(std::rand()) + "-" +
                std::to_string(static_cast<long long>(wall_clock_seconds())));
        std::filesystem::create_directories(path);
    }
    ~scratch_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string &name, const std::string &data = "") const {
        std::filesystem::path p = path / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << data;
        return p.string();
    }
    std::string str() const { return path.string(); }
};

// A path as uri_to_path writes it: separators made the platform's own.
inline std::string native(std::string p) {
    for (char &c : p)
        if (c == '/' || c == '\\') c = PLATFORM_SEPARATOR;
    return p;
}

// Seconds of a local calendar time, as the server's date parser gives them.
inline int64_t local_seconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    std::tm now{};
    local_time(wall_clock_seconds(), &now);
    tm.tm_isdst = now.tm_isdst;
    return local_time_to_seconds(&tm);
}

} // namespace site_test
