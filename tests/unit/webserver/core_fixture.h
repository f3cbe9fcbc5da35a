// Helpers of the engine-core unit tests: a context that records its log
// messages, and a connected pair of loopback sockets.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net.h"
#include "platform/net_client.h"
#include "webserver/websvr.h"
#include "answer_fixture.h"

// Messages given to the log callback of any context that uses it.
struct recorded_log {
    std::mutex guard;
    std::vector<std::string> messages;
};

inline recorded_log &core_log() {
    static recorded_log log;
    return log;
}

inline void record_message(websvr_connection *, const websvr_request_info *, const char *message) {
    std::lock_guard<std::mutex> lock(core_log().guard);
    core_log().messages.push_back(message);
}

inline std::vector<std::string> take_messages() {
    std::lock_guard<std::mutex> lock(core_log().guard);
    std::vector<std::string> out;
    out.swap(core_log().messages);
    return out;
}

inline bool has_message(const std::vector<std::string> &messages, const std::string &m) {
    for (const auto &x : messages) {
        if (x == m) return true;
    }
    return false;
}

// A bare context: enough for the functions that only log through it.
struct bare_context {
    websvr_context *ctx;
    bare_context() {
        ctx = static_cast<websvr_context *>(calloc(1, sizeof(websvr_context)));
        ctx->log_callback = record_message;
        lock_init(&ctx->callback_lock);
        take_messages();
    }
    ~bare_context() {
        lock_destroy(&ctx->callback_lock);
        free(ctx);
    }
};

// A connected pair of blocking TCP sockets on the loopback address.
struct socket_pair {
    socket_handle client = INVALID_SOCKET_HANDLE;
    socket_handle server = INVALID_SOCKET_HANDLE;

    bool open() {
        netc_startup();
        int port = 0;
        socket_handle listener = netc_listen_loopback(4, 0, &port);
        if (listener == INVALID_SOCKET_HANDLE) return false;
        client = connect_to(port);
        if (client != INVALID_SOCKET_HANDLE) server = netc_accept(listener);
        netc_close(listener);
        return client != INVALID_SOCKET_HANDLE && server != INVALID_SOCKET_HANDLE;
    }

    static socket_handle connect_to(int port) {
        netc_address v4, v6;
        int have4 = 0, have6 = 0;
        std::string port_text = std::to_string(port);
        if (netc_resolve("127.0.0.1", port_text.c_str(), &v4, &have4, &v6, &have6) != 0 || !have4)
            return INVALID_SOCKET_HANDLE;
        socket_handle s = netc_socket(&v4);
        if (s == INVALID_SOCKET_HANDLE) return s;
        if (netc_connect(s, &v4, 5000) != 0) {
            netc_close(s);
            return INVALID_SOCKET_HANDLE;
        }
        return s;
    }

    ~socket_pair() {
        if (client != INVALID_SOCKET_HANDLE) netc_close(client);
        if (server != INVALID_SOCKET_HANDLE) netc_close(server);
    }
};

inline void send_text(socket_handle s, const std::string &text) {
    size_t sent = 0;
    while (sent < text.size()) {
        int n = netc_send(s, text.data() + sent, static_cast<int>(text.size() - sent));
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// What arrives within timeout_ms (until the peer closes, or the time ends).
inline std::string receive_text(socket_handle s, int timeout_ms, bool until_close = true) {
    std::string out;
    char buf[4096];
    while (netc_wait(s, 0, timeout_ms) == 1) {
        int n = netc_recv(s, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (!until_close) timeout_ms = 200;
    }
    return out;
}
