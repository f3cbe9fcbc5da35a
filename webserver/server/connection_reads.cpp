// connection_reads - a held connection's bytes as the loop reads them: the
// head into the connection's buffer, a parked request's body into memory or
// a temporary file, an unread body to nothing.
#include "webserver/server/connection_reads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/net.h"
#include "webserver/core/log.h"
#include "webserver/http/request_body.h"
#include "webserver/http/request_head.h"
#include "webserver/server/connection_loop_state.h"
#include "webserver/server/request_cycle.h"
#include "webserver/transport/tls.h"

void release_buffer(client_connection *c) {
    free(c->buf);
    c->buf = nullptr;
    c->capacity = 0;
}

// At least size bytes of buffer, keeping what is held.
static bool give_room(client_connection *c, int size) {
    if (c->capacity >= size) return true;
    char *grown = static_cast<char *>(realloc(c->buf, static_cast<size_t>(size)));
    if (grown == nullptr) return false;
    c->buf = grown;
    c->capacity = size;
    return true;
}

// What has arrived, without waiting: bytes, 0 at the end, NET_WOULD_BLOCK,
// or -1 on an error.
int read_available(client_connection *c, char *at, int room) {
    // A watched small file is looked at again before it answers what came.
    small_files_bytes_read(c->loop->kept_files);
    if (c->ssl == nullptr) return net_recv_available(c->client.sock, at, room);
    int n = tls_read_nowait(c->ssl, at, room);
    c->wants_write = n == TLS_WANT_WRITE ? 1 : 0;
    return n == TLS_WANT_READ || n == TLS_WANT_WRITE ? NET_WOULD_BLOCK : n;
}

// A head the worker can answer: a whole one, one with a bare CR, or one the
// buffer cannot hold (refused out loud rather than dropped).
bool head_is_ready(const client_connection *c) {
    return c->buffered > 0 &&
           (request_head_end(c->buf, c->buffered) != 0 || c->buffered >= MAX_REQUEST_SIZE);
}

int read_arrived_head(client_connection *c, char *scratch) {
    for (;;) {
        if (head_is_ready(c)) return 1;
        // With nothing held the bytes go to the scratch buffer first, and
        // the connection keeps only as much as arrived when that is a whole
        // head (the usual case): idle connections hold no buffer and busy
        // ones a small one.
        bool fresh = c->buffered == 0;
        if (!fresh && c->capacity < MAX_REQUEST_SIZE && !give_room(c, MAX_REQUEST_SIZE)) {
            return -1;
        }
        char *at = fresh ? scratch : c->buf + c->buffered;
        // A plain socket read short a moment ago is empty: asking again
        // costs a system call per kept-open request for nothing. (A TLS
        // session may hold decrypted bytes of its own.)
        int room = MAX_REQUEST_SIZE - c->buffered;
        int n = c->read_all && c->ssl == nullptr ? NET_WOULD_BLOCK : read_available(c, at, room);
        if (n == NET_WOULD_BLOCK) {
            if (c->buffered == 0) release_buffer(c);
            return 0;
        }
        if (n <= 0) return -1;
        c->read_all = n < room ? 1 : 0;
        if (fresh) {
            // A kept-open connection's idle wait ends here: the head's own
            // time starts with its first byte.
            if (c->requests > 0) c->head_start = monotonic_milliseconds();
            int end = request_head_end(at, n);
            if (!give_room(c, end > 0 ? n : MAX_REQUEST_SIZE)) return -1;
            memcpy(c->buf, at, static_cast<size_t>(n));
            c->buffered = n;
            // What head_is_ready would find, without a second scan.
            if (end != 0) return 1;
            continue;
        }
        c->buffered += n;
    }
}

// Drops what has arrived of an unread body, never reading past it: 1 when
// all of it is gone, 0 when more must arrive, -1 when the connection ends.
int discard_arrived(client_connection *c, char *scratch) {
    while (c->discard_left > 0) {
        int room = c->discard_left < static_cast<uint64_t>(MAX_REQUEST_SIZE)
                       ? static_cast<int>(c->discard_left)
                       : MAX_REQUEST_SIZE;
        int n = read_available(c, scratch, room);
        if (n == NET_WOULD_BLOCK) return 0;
        if (n <= 0) return -1;
        c->discard_left -= static_cast<uint64_t>(n);
    }
    // The idle wait for the next request starts now.
    c->head_start = monotonic_milliseconds();
    return 1;
}

// Keeps n bytes of a parked request's body: in memory while the body is
// small, in a temporary file when it is not. False when it cannot.
static bool keep_body_bytes(client_connection *c, const char *data, uint64_t n) {
    gathered_body *body = &c->body;
    if (n == 0) return true;
    if (c->gather_want <= BODY_IN_MEMORY) {
        if (body->memory == nullptr) {
            body->memory = static_cast<char *>(malloc(static_cast<size_t>(c->gather_want)));
            if (body->memory == nullptr) return false;
        }
        memcpy(body->memory + body->length, data, static_cast<size_t>(n));
    } else {
        if (body->file == nullptr && (body->file = file_open_temporary()) == nullptr) {
            log_server_error(connectionless(c->ctx), "%s: cannot make a temporary file: %s",
                             "gather_body", system_error_text(last_system_error()));
            return false;
        }
        if (fwrite(data, 1, static_cast<size_t>(n), body->file) != n) return false;
    }
    body->length += n;
    return true;
}

// Starts gathering a parked request's body: the bytes that came with the
// head first, then "100 Continue" when the client waits for it. False
// when the connection must close.
bool begin_gathering(client_connection *c) {
    int64_t now = monotonic_milliseconds();
    c->gathering = 1;
    c->gather_last_data = now;
    c->gather_window_start = now;
    c->gather_window_bytes = 0;
    uint64_t head_len = static_cast<uint64_t>(c->parked->head_len);
    uint64_t held = static_cast<uint64_t>(c->buffered) - head_len;
    if (!keep_body_bytes(c, c->buf + head_len, held < c->gather_want ? held : c->gather_want)) {
        c->body.failed = 1;
    }
    if (!c->continue_due || c->body.failed) return true;
    static const char CONTINUE[] = "HTTP/1.1 100 Continue\r\n\r\n";
    constexpr int size = sizeof CONTINUE - 1;
    // A fresh connection's socket has room for these bytes.
    int sent = c->ssl != nullptr ? tls_write_nowait(c->ssl, CONTINUE, size)
                                 : net_send_nowait(c->client.sock, CONTINUE, size);
    return sent == size;
}

// Reads what has arrived of a parked request's body, never past it: 1 when
// all of it is here, 0 when more must arrive, -1 when it cannot be had.
int gather_arrived(client_connection *c, char *scratch) {
    while (c->body.length < c->gather_want) {
        uint64_t rest = c->gather_want - c->body.length;
        int room = rest < static_cast<uint64_t>(MAX_REQUEST_SIZE) ? static_cast<int>(rest)
                                                                   : MAX_REQUEST_SIZE;
        int n = read_available(c, scratch, room);
        if (n == NET_WOULD_BLOCK) return 0;
        if (n <= 0 || !keep_body_bytes(c, scratch, static_cast<uint64_t>(n))) return -1;
        c->gather_last_data = monotonic_milliseconds();
    }
    return 1;
}

// The rule for a body: something within the read time-out, and enough in
// each window. A window that ends well starts the next.
bool body_too_slow(client_connection *c, int64_t now) {
    if (now - c->gather_last_data >= int64_t{BODY_READ_TIMEOUT_SECONDS} * 1000) return true;
    if (now - c->gather_window_start < int64_t{BODY_RATE_WINDOW_SECONDS} * 1000) return false;
    if (c->body.length - c->gather_window_bytes < MIN_BODY_BYTES_PER_WINDOW) return true;
    c->gather_window_start = now;
    c->gather_window_bytes = c->body.length;
    return false;
}

