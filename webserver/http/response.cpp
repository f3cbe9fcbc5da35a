// response - the response writer: what handlers write goes out through
// here, as bytes, formatted text, a file's bytes or an error answer.
#include "webserver/http/response.h"

#include <cstdarg>

#include "platform/file_send.h"
#include "platform/threads.h"
#include "webserver/core/format.h"
#include "webserver/core/http_date.h"
#include "webserver/core/log.h"
#include "webserver/http/persistence.h"
#include "webserver/transport/outbound.h"
#include "webserver/transport/stream_io.h"

constexpr int ERROR_BODY_SIZE = 4096;
constexpr int PRINTF_BUFFER_SIZE = 8192;

// A connection the loop holds sends through its outbound queue; a bare one
// (no loop behind it) writes with waits, at the same pace.
static send_pace answer_pace(const websvr_connection *conn) {
    int buffer = net_send_buffer_size(conn->client.sock);
    return {ANSWER_GRACE_MS, MIN_ANSWER_BYTES_PER_SECOND, conn->answer_bytes,
            conn->answer_waited_ms, buffer > 0 ? static_cast<uint64_t>(buffer) : 0};
}

static void count_answer(websvr_connection *conn, const send_pace &pace, int64_t sent) {
    if (sent > 0) conn->answer_bytes += static_cast<uint64_t>(sent);
    conn->answer_waited_ms = pace.waited_ms;
}

int websvr_write(websvr_connection *conn, const void *data, int64_t length) {
    if (length > 0) conn->answer_started = 1;
    if (conn->out != nullptr) {
        int64_t taken = outbound_write(conn->out, conn->client.sock, conn->ssl,
                                       static_cast<const char *>(data), length);
        if (taken < length) conn->write_failed = 1;
        return static_cast<int>(taken);
    }
    send_pace pace = answer_pace(conn);
    int64_t sent = push_data(nullptr, conn->client.sock, conn->ssl,
                             static_cast<const char *>(data), length, &pace);
    count_answer(conn, pace, sent);
    if (sent < length) conn->write_failed = 1;
    return static_cast<int>(sent);
}

int websvr_printf(websvr_connection *conn, const char *fmt, ...) {
    char buf[PRINTF_BUFFER_SIZE];
    va_list ap;
    va_start(ap, fmt);
    int len = safe_vsnprintf(conn, buf, sizeof buf, fmt, ap);
    va_end(ap);
    return websvr_write(conn, buf, len);
}

const char *date_line() {
    static thread_local char line[DATE_TEXT_SIZE + 10];
    char date[DATE_TEXT_SIZE];
    format_http_date_now(date, sizeof date);
    text_builder t = text_in(line, sizeof line);
    append_text(&t, "Date: ");
    append_text(&t, date);
    append_text(&t, "\r\n");
    return line;
}

// A status-code handler: a callback entry without a pattern for this status
// (or for every status, code 0).
static const uri_callback *find_status_handler(websvr_context *ctx, int status) {
    const uri_callback *found = nullptr;
    lock_acquire(&ctx->callback_lock);
    for (int i = 0; i < ctx->num_callbacks && found == nullptr; i++) {
        const uri_callback *cb = &ctx->callbacks[i];
        if (cb->uri_pattern == nullptr && (cb->status_code == 0 || cb->status_code == status)) {
            found = cb;
        }
    }
    lock_release(&ctx->callback_lock);
    return found;
}

void send_http_error(websvr_connection *conn, int status, const char *reason, const char *fmt,
                     ...) {
    conn->request_info.status_code = status;
    const uri_callback *handler = find_status_handler(conn->ctx, status);
    if (handler != nullptr) {
        handler->handler(conn, &conn->request_info, handler->user_data);
        return;
    }

    if (status < 200 || status == 204 || status == 304) {
        // No body by definition (RFC 9110 section 6.4.1), so no lines about one.
        websvr_printf(conn, "HTTP/1.1 %d %s\r\n%sConnection: %s\r\n\r\n", status, reason,
                      date_line(), connection_token(conn, 0));
        return;
    }
    char body[ERROR_BODY_SIZE];
    int len = safe_snprintf(conn, body, sizeof body, "Error %d: %s\n", status, reason);
    log_server_error(conn, "%s", body);
    va_list ap;
    va_start(ap, fmt);
    len += safe_vsnprintf(conn, body + len, sizeof body - static_cast<size_t>(len), fmt, ap);
    va_end(ap);
    conn->num_bytes_sent = static_cast<uint64_t>(len);
    websvr_printf(conn,
                  "HTTP/1.1 %d %s\r\n%sContent-Type: text/plain\r\nContent-Length: %d\r\n"
                  "Connection: %s\r\n\r\n%s",
                  status, reason, date_line(), len,
                  connection_token(conn, static_cast<uint64_t>(len)), body);
}

// A client that takes nothing for this long is given up, as by every write.
constexpr int FILE_SEND_TIMEOUT_SECONDS = 120;
// The copy buffer of a file sent through TLS.
constexpr size_t FILE_COPY_BUFFER_SIZE = 4096;

void send_file_body(websvr_connection *conn, file_descriptor fd, uint64_t offset, uint64_t length) {
    if (conn->out != nullptr) {
        int64_t taken =
            outbound_write_file(conn->out, conn->client.sock, conn->ssl, fd, offset, length);
        if (taken > 0) conn->num_bytes_sent += static_cast<uint64_t>(taken);
        return;
    }
    if (conn->ssl == nullptr) {
        send_pace pace = answer_pace(conn);
        int64_t sent = net_send_file(conn->client.sock, fd, static_cast<int64_t>(offset),
                                     static_cast<int64_t>(length), FILE_SEND_TIMEOUT_SECONDS,
                                     &pace);
        if (sent > 0) conn->num_bytes_sent += static_cast<uint64_t>(sent);
        count_answer(conn, pace, sent);
        return;
    }
    // Under TLS the bytes pass through the library: the same loop as
    // send_file_data, reading by position.
    char buf[FILE_COPY_BUFFER_SIZE];
    while (length > 0) {
        size_t want = length < sizeof(buf) ? static_cast<size_t>(length) : sizeof(buf);
        int64_t got = file_read_at(fd, buf, want, static_cast<int64_t>(offset));
        if (got <= 0) break;
        int sent = websvr_write(conn, buf, got);
        if (sent <= 0) break;
        conn->num_bytes_sent += static_cast<uint64_t>(sent);
        if (sent < got) break;
        offset += static_cast<uint64_t>(sent);
        length -= static_cast<uint64_t>(sent);
    }
}
