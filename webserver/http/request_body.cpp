// request_body - reading a request's body (framed by Content-Length) at the
// pace a body must keep, and whether one nobody read may be discarded.
#include "webserver/http/request_body.h"

#include <cstdlib>
#include <cstring>

#include "platform/local_time.h"
#include "platform/net.h"
#include "platform/strings.h"
#include "webserver/http/request_framing.h"
#include "webserver/http/response.h"
#include "webserver/transport/stream_io.h"
#include "webserver/transport/tls.h"

constexpr int BODY_CHUNK_SIZE = 4096;
// A body read that gets nothing for this long fails.
constexpr int READ_TIMEOUT_SECONDS = 30;
// A body slower than this on average ends the request: fewer bytes than
// MIN_BODY_BYTES_PER_WINDOW in a window of BODY_RATE_WINDOW_SECONDS (about
// 1 KB/s), so that a trickle cannot hold a worker for long.
constexpr int BODY_RATE_WINDOW_SECONDS = 30;
constexpr uint64_t MIN_BODY_BYTES_PER_WINDOW = 30 * 1024;

// Appends n bytes to the heap copy of the body; false when memory ran out.
static bool append_to_body(websvr_connection *conn, const char *data, int n) {
    websvr_request_info *ri = &conn->request_info;
    size_t new_len = static_cast<size_t>(ri->post_data_len) + static_cast<size_t>(n);
    char *grown = static_cast<char *>(realloc(ri->post_data, new_len > 0 ? new_len : 1));
    if (grown == nullptr) {
        return false;
    }
    memcpy(grown + ri->post_data_len, data, static_cast<size_t>(n));
    ri->post_data = grown;
    return true;
}

// Counts body bytes per window; false once a window ended with too few.
struct body_pace {
    int64_t window_start;
    uint64_t at_window_start;
};

static bool body_pace_ok(body_pace *pace, uint64_t total) {
    int64_t now = monotonic_seconds();
    if (now - pace->window_start < BODY_RATE_WINDOW_SECONDS) return true;
    bool ok = total - pace->at_window_start >= MIN_BODY_BYTES_PER_WINDOW;
    pace->window_start = now;
    pace->at_window_start = total;
    return ok;
}

// One read of body bytes, waiting until deadline (monotonic seconds).
static int pull_body(websvr_connection *conn, int64_t deadline, char *buf, int len) {
    int64_t now = monotonic_seconds();
    int64_t wait = deadline - now < 1 ? 1 : deadline - now;
    if (conn->ssl != nullptr) return tls_read(conn->ssl, conn->client.sock, buf, len, now + wait);
    return net_recv_wait(conn->client.sock, buf, len, static_cast<int>(wait));
}

// Reads count body bytes: each chunk goes to sink (when given); 0 when all
// arrived in time and at pace, -1 otherwise. A read waits at most until the
// per-read time-out or the end of the pace window, whichever is first.
static int receive_body(websvr_connection *conn, uint64_t count, uint64_t already,
                        bool (*sink)(websvr_connection *, FILE *, const char *, int), FILE *fp) {
    int64_t last_data = monotonic_seconds();
    body_pace pace = {last_data, already};
    uint64_t total = already;
    uint64_t end = already + count;
    while (total < end) {
        char chunk[BODY_CHUNK_SIZE];
        uint64_t want = end - total;
        int64_t window_end = pace.window_start + BODY_RATE_WINDOW_SECONDS;
        int64_t read_end = last_data + READ_TIMEOUT_SECONDS;
        int n = pull_body(conn, window_end < read_end ? window_end : read_end, chunk,
                          want < BODY_CHUNK_SIZE ? static_cast<int>(want) : BODY_CHUNK_SIZE);
        int64_t now = monotonic_seconds();
        if (n > 0) {
            if (sink != nullptr && !sink(conn, fp, chunk, n)) return -1;
            total += static_cast<uint64_t>(n);
            last_data = now;
            conn->request_info.post_data_len =
                total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
        } else if (now - last_data >= READ_TIMEOUT_SECONDS || now < window_end) {
            return -1; // the end, an error, or nothing for the whole time-out
        }
        if (total < end && !body_pace_ok(&pace, total)) return -1;
    }
    return 0;
}

bool may_discard_unread_body(const websvr_connection *conn, uint64_t count) {
    // A client waiting for "100 Continue" may never send the body.
    return count <= MAX_DISCARDED_BODY && !waits_for_continue(&conn->request_info);
}

static bool store_body_chunk(websvr_connection *conn, FILE *fp, const char *data, int n) {
    if (fp != nullptr) return push_data(fp, INVALID_SOCKET_HANDLE, nullptr, data, n) == n;
    return append_to_body(conn, data, n);
}

static int read_body(websvr_connection *conn, FILE *fp, uint64_t content_length) {
    websvr_request_info *ri = &conn->request_info;
    int64_t held = ri->post_data_len;
    if (fp != nullptr) {
        if (push_data(fp, INVALID_SOCKET_HANDLE, nullptr, ri->post_data, held) != held) {
            return 0;
        }
    } else {
        // The body is kept in memory with an int length: refuse more.
        if (content_length > INT32_MAX) {
            return 0;
        }
        char *copy = static_cast<char *>(malloc(held > 0 ? static_cast<size_t>(held) : 1));
        if (copy == nullptr) {
            return 0;
        }
        memcpy(copy, ri->post_data, static_cast<size_t>(held));
        ri->post_data = copy;
        conn->free_post_data = 1;
    }
    uint64_t total = static_cast<uint64_t>(held);
    return receive_body(conn, content_length - total, total, store_body_chunk, fp) == 0 ? 1 : 0;
}

int handle_request_body(websvr_connection *conn, FILE *fp) {
    websvr_request_info *ri = &conn->request_info;
    uint64_t content_length = get_content_length(conn);
    if (content_length == UINT64_MAX) {
        // Where the body ends is unknown: the connection cannot go on.
        conn->keep_open = 0;
        send_http_error(conn, 411, "Length Required", "%s", "");
        return 0;
    }
    // An HTTP/1.0 client knows no interim answer: its expectation is
    // ignored (RFC 9110 section 10.1.1).
    const char *expect = ri->http_version_minor >= 1 ? websvr_get_header(ri, "Expect") : nullptr;
    if (expect != nullptr) {
        if (compare_nocase(expect, "100-continue") != 0) {
            conn->keep_open = 0;
            send_http_error(conn, 417, "Expectation Failed", "%s", "");
            return 0;
        }
        websvr_printf(conn, "%s", "HTTP/1.1 100 Continue\r\n\r\n");
    }

    int ok;
    if (static_cast<uint64_t>(ri->post_data_len) < content_length) {
        ok = read_body(conn, fp, content_length);
    } else {
        ri->post_data_len = static_cast<int32_t>(content_length);
        ok = fp == nullptr || push_data(fp, INVALID_SOCKET_HANDLE, nullptr, ri->post_data,
                                        static_cast<int64_t>(content_length)) ==
                                  static_cast<int64_t>(content_length);
    }
    conn->body_state = ok ? 1 : -1;
    if (!ok) {
        conn->keep_open = 0;
        send_http_error(conn, 577, "Internal Server Error", "%s", "Error handling body data");
    }
    return ok;
}


bool waits_for_continue(const websvr_request_info *ri) {
    return ri->http_version_minor >= 1 && websvr_get_header(ri, "Expect") != nullptr;
}
