// fuzz_support - a server context just big enough for the functions under
// test: option slots with their locks and a log that swallows messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/strings.h"
#include "platform/threads.h"
#include "webserver/config/config.h"
#include "webserver/websvr.h"

// A property every input must keep; checked in every build type.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);          \
            abort();                                                                               \
        }                                                                                          \
    } while (0)

namespace fuzz {

inline void quiet_log(websvr_connection *, const websvr_request_info *, const char *) {}

// One context for the whole run: nothing here starts a thread.
inline websvr_context *context() {
    static websvr_context *ctx = [] {
        websvr_context *c = static_cast<websvr_context *>(calloc(1, sizeof(websvr_context)));
        lock_init(&c->callback_lock);
        c->error_log = stderr;
        c->log_callback = quiet_log;
        return c;
    }();
    return ctx;
}

// The one configuration of the run's connections, changed one text at a time.
inline config *&shared_config() {
    static config *cfg = nullptr;
    return cfg;
}

inline void set_option(websvr_context *, int slot, const char *value) {
    config *next =
        config_with_text(shared_config(), slot, value, nullptr, CONFIG_SKIP_FILE_CHECKS);
    if (next == nullptr) abort();
    config_release(shared_config());
    shared_config() = next;
}

// A connection of the context with no socket: whatever it writes is lost.
inline void init_connection(websvr_connection *conn) {
    memset(conn, 0, sizeof *conn);
    conn->ctx = context();
    if (shared_config() == nullptr) set_option(conn->ctx, OPT_ROOT, nullptr);
    conn->cfg = shared_config();
    conn->client.sock = INVALID_SOCKET_HANDLE;
}

// The input as a terminated text.
inline std::string text(const uint8_t *data, size_t size) {
    return std::string(reinterpret_cast<const char *>(data), size);
}

} // namespace fuzz
