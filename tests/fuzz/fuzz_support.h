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
        for (lock &l : c->option_locks)
            lock_init(&l);
        lock_init(&c->callback_lock);
        c->error_log = stderr;
        c->log_callback = quiet_log;
        return c;
    }();
    return ctx;
}

inline void set_option(websvr_context *ctx, int slot, const char *value) {
    free(ctx->options[slot]);
    ctx->options[slot] = value != nullptr ? dup_string(value) : nullptr;
}

// A connection of the context with no socket: whatever it writes is lost.
inline void init_connection(websvr_connection *conn) {
    memset(conn, 0, sizeof *conn);
    conn->ctx = context();
    conn->client.sock = INVALID_SOCKET_HANDLE;
}

// The input as a terminated text.
inline std::string text(const uint8_t *data, size_t size) {
    return std::string(reinterpret_cast<const char *>(data), size);
}

} // namespace fuzz
