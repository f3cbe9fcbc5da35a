// persistence - persistent connections (RFC 9112 section 9.3).
#include "webserver/persistence.h"

#include <cstdlib>
#include <cstring>

#include "platform/local_time.h"
#include "platform/net.h"
#include "platform/strings.h"
#include "webserver/connection_io.h"
#include "webserver/connection_loop.h"
#include "webserver/config.h"
#include "webserver/request_framing.h"
#include "webserver/workers.h"

// Takes a reference to the current configuration only long enough to copy the value, so a reload
// meanwhile cannot free the record being read; the result is in seconds.
int64_t keep_alive_timeout_seconds(websvr_context *ctx) {
    config *cfg = config_acquire(ctx);
    int64_t seconds = cfg->keep_alive_timeout;
    config_release(cfg);
    return seconds;
}

// Whether a comma-separated header value names token (any case).
static bool has_token(const char *list, const char *token) {
    // Walks the list one element at a time: leading spaces, tabs and commas are skipped, an
    // element runs to the next comma, and trailing blanks are trimmed before a case-blind compare.
    // For "Keep-Alive , close" and token "close", "Keep-Alive" (10 bytes) fails the length test
    // and "close" matches; an empty list returns false.
    size_t len = strlen(token);
    const char *p = list;
    while (*p != '\0') {
        while (*p == ' ' || *p == '\t' || *p == ',')
            p++;
        const char *start = p;
        while (*p != '\0' && *p != ',')
            p++;
        const char *end = p;
        while (end > start && (end[-1] == ' ' || end[-1] == '\t'))
            end--;
        // The lengths must agree first, so "closed" does not count as "close".
        if (static_cast<size_t>(end - start) == len && compare_nocase_n(start, token, len) == 0) {
            return true;
        }
    }
    return false;
}

void decide_keep_open(websvr_connection *conn) {
    // Cleared first so that every early return below leaves the connection closing after this
    // answer.
    conn->keep_open = 0;
    const websvr_request_info *ri = &conn->request_info;
    // The connection closes with no held record, no configuration, the keep_alive option off, the
    // request bound reached or a stop under way. With requests at 999, 999 + 1 >= 1000, so the
    // 1000th answer closes.
    if (conn->held == nullptr || conn->cfg == nullptr || !conn->cfg->keep_alive ||
        conn->held->requests + 1 >= MAX_REQUESTS_PER_CONNECTION || read_stop_flag(conn->ctx) != 0) {
        return;
    }
    bool close = false, keep_alive = false;
    // Several Connection headers are combined; a "close" in any of them wins.
    for (int i = 0; i < ri->num_headers; i++) {
        if (compare_nocase(ri->http_headers[i].name, "Connection") != 0) continue;
        close = close || has_token(ri->http_headers[i].value, "close");
        keep_alive = keep_alive || has_token(ri->http_headers[i].value, "keep-alive");
    }
    // HTTP/1.1 and later persist unless "close" is named; HTTP/1.0 persists only when "keep-alive"
    // is named and "close" is not.
    bool persistent = ri->http_version_minor >= 1 ? !close : keep_alive && !close;
    conn->keep_open = persistent ? 1 : 0;
    // An answer written in two parts (a head, then a file), or one behind
    // another on the same connection, must not wait for an acknowledgement
    // the client delays until it has a whole answer.
    if (persistent && !conn->held->no_delay) {
        net_set_no_delay(conn->client.sock);
        // Recorded on the held client record, so later requests on the same connection skip the
        // system call.
        conn->held->no_delay = 1;
    }
}

const char *connection_token(websvr_connection *conn, uint64_t body_bytes) {
    // A client reads no body after HEAD: one sent anyway would be taken for
    // the next response.
    const char *method = conn->request_info.request_method;
    if (body_bytes > 0 && method != nullptr && strcmp(method, "HEAD") == 0) conn->keep_open = 0;
    // settle_after_response keeps the connection only when exactly promised_bytes were sent.
    conn->length_promised = 1;
    conn->promised_bytes = body_bytes;
    return conn->keep_open ? "keep-alive" : "close";
}

const char *empty_body_lines(websvr_connection *conn) {
    // On a closing connection the close itself ends the answer: no lines are added and nothing is
    // promised.
    if (!conn->keep_open) return "";
    conn->length_promised = 1;
    conn->promised_bytes = 0;
    return "Content-Length: 0\r\nConnection: keep-alive\r\n";
}

void promise_cgi_length(websvr_connection *conn, const websvr_header *headers, int count) {
    if (!conn->keep_open) return;
    const char *method = conn->request_info.request_method;
    uint64_t length = 0;
    bool known = false;
    for (int i = 0; i < count; i++) {
        if (compare_nocase(headers[i].name, "Connection") == 0 ||
            compare_nocase(headers[i].name, "Transfer-Encoding") == 0) {
            // A Connection or Transfer-Encoding of the program's own leaves nothing promised, so
            // the connection closes.
            return;
        }
        if (compare_nocase(headers[i].name, "Content-Length") == 0) {
            // A second Content-Length, or one that does not parse, also leaves the length
            // unpromised.
            if (known || !parse_content_length(headers[i].value, &length)) return;
            known = true;
        }
    }
    // A HEAD answer sends no body, so the program's length would not match the bytes sent; nothing
    // is promised and the connection closes.
    if (!known || method == nullptr || strcmp(method, "HEAD") == 0) return;
    conn->length_promised = 1;
    conn->promised_bytes = length;
}

int settle_after_response(websvr_connection *conn) {
    client_connection *held = conn->held;
    if (!conn->keep_open || !conn->length_promised || conn->write_failed ||
        conn->num_bytes_sent != conn->promised_bytes || conn->body_state < 0 ||
        read_stop_flag(conn->ctx) != 0 || held == nullptr || conn->head_len <= 0) {
        return -1;
    }
    // Bytes held past the head start with the request body. With buffered 700, head_len 500 and
    // body_length 150: leftover 200, in_buffer 150, and the next request starts at offset 650.
    uint64_t leftover = static_cast<uint64_t>(held->buffered - conn->head_len);
    uint64_t in_buffer = leftover < conn->body_length ? leftover : conn->body_length;
    // With more body than is buffered, the rest must be read and thrown away before the next
    // request's bytes can be found.
    if (conn->body_state == 0 && conn->body_length > in_buffer) {
        // A client waiting for "100 Continue" may never send the body.
        if (websvr_get_header(&conn->request_info, "Expect") != nullptr ||
            skip_request_body(conn, conn->body_length - in_buffer) != 0) {
            return -1;
        }
    }
    int next = conn->head_len + static_cast<int>(in_buffer);
    // Moves the next request's bytes (50 in the example) to the front of buf.
    memmove(held->buf, held->buf + next, static_cast<size_t>(held->buffered - next));
    held->buffered -= next;
    held->requests++;
    // The wait for the next head is timed from here.
    held->head_start = wall_clock_seconds();
    return 0;
}
