// cgi_fixture - a hand-built context and connection for driving the CGI and
// SSI code without a running server; log lines are captured.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/net.h"
#include "platform/net_client.h"
#include "platform/strings.h"
#include "platform/threads.h"
#include "webserver/websvr.h"
#include "config_fixture.h"

namespace cgi_test {

// A function-local static, so every test in the process shares one list. server's constructor
// clears it.
inline std::vector<std::string> &captured_log() {
    static std::vector<std::string> lines;
    return lines;
}

// Has the log_callback signature. It ignores the connection and request and keeps only the
// message.
inline void capture_log(websvr_connection *, const websvr_request_info *, const char *message) {
    captured_log().push_back(message);
}

// The platform is told apart by its path separator.
inline bool is_windows() {
    return PLATFORM_SEPARATOR == '\\';
}

// ctx is declared before conn, so it is destroyed after it. conn->ctx points into ctx for conn's
// whole life.
struct server {
    std::unique_ptr<websvr_context> ctx{new websvr_context{}};
    std::unique_ptr<websvr_connection> conn{new websvr_connection{}};

    server() {
        ctx->log_callback = capture_log;
        conn->ctx = ctx.get();
        captured_log().clear();
        set(OPT_ROOT, nullptr);
    }
    // The destructor body runs before the unique_ptrs free conn and ctx, so drop_connection_config
    // still sees both.
    ~server() { drop_connection_config(conn.get()); }
    void set(int slot, const char *value) { set_connection_option(conn.get(), slot, value); }
};

// A fresh directory under the system's temporary directory, removed at the end.
struct temp_dir {
    std::filesystem::path path;

    explicit temp_dir(const char *tag) {
        // The counter gives each temp_dir in the process its own name. remove_all first clears
        // anything left under that name.
        static int serial = 0;
        path = std::filesystem::temp_directory_path() /
               ("crvn-cgi-" + std::string(tag) + "-" + std::to_string(serial++));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~temp_dir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path, ec);
    }
    std::string str() const { return path.string(); }
    std::string write(const std::string &name, const std::string &content) const {
        std::filesystem::path p = path / name;
        std::filesystem::create_directories(p.parent_path());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(p, std::ios::binary) << content;
        // make_preferred turns the separators native, matching the paths the server code builds.
        return p.make_preferred().string();
    }
};

// A connected loopback TCP pair: the server's end goes into the connection,
// the test reads what was written from the other end.
struct loopback {
    socket_handle client = INVALID_SOCKET_HANDLE;
    socket_handle served = INVALID_SOCKET_HANDLE;

    bool open() {
        netc_startup();
        int port = 0;
        socket_handle listener = netc_listen_loopback(4, 0, &port);
        if (listener == INVALID_SOCKET_HANDLE) return false;
        netc_address a4, a6;
        int have4 = 0, have6 = 0;
        std::string port_text = std::to_string(port);
        if (netc_resolve("127.0.0.1", port_text.c_str(), &a4, &have4, &a6, &have6) != 0 || !have4) {
            netc_close(listener);
            return false;
        }
        client = netc_socket(&a4);
        // The client connects before accept is called. The listener is closed either way, since
        // this single pair is all that is needed.
        bool ok = client != INVALID_SOCKET_HANDLE && netc_connect(client, &a4, 5000) == 0;
        if (ok) served = netc_accept(listener);
        netc_close(listener);
        return ok && served != INVALID_SOCKET_HANDLE;
    }
    // Ends the server's side and returns everything the client received.
    std::string finish() {
        // Closing the server's end first lets the client see end of stream. The loop then stops on
        // a zero read instead of waiting out the 5000 wait.
        if (served != INVALID_SOCKET_HANDLE) {
            netc_close(served);
            served = INVALID_SOCKET_HANDLE;
        }
        std::string out;
        char buf[4096];
        int n;
        // Reads until the wait times out, the peer closes, or recv fails.
        while (netc_wait(client, 0, 5000) == 1 && (n = netc_recv(client, buf, sizeof buf)) > 0) {
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    ~loopback() {
        // Closes whichever ends are still open.
        if (served != INVALID_SOCKET_HANDLE) netc_close(served);
        if (client != INVALID_SOCKET_HANDLE) netc_close(client);
    }
};

} // namespace cgi_test
