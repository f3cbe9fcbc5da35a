// request_body - a request's body where it waits: after the head in the
// connection's buffer, or gathered by the connection loop (in memory or a
// temporary file). A worker never waits for a client's body.
#include "webserver/http/request_body.h"

#include <cstdlib>
#include <cstring>

#include "platform/strings.h"
#include "webserver/http/request_framing.h"
#include "webserver/http/response.h"

constexpr size_t COPY_CHUNK_SIZE = 16 * 1024;

bool waits_for_continue(const websvr_request_info *ri) {
    return ri->http_version_minor >= 1 && websvr_get_header(ri, "Expect") != nullptr;
}

bool expectation_is_known(const websvr_request_info *ri) {
    // An HTTP/1.0 client knows no interim answer: its expectation is
    // ignored (RFC 9110 section 10.1.1).
    return !waits_for_continue(ri) ||
           compare_nocase(websvr_get_header(ri, "Expect"), "100-continue") == 0;
}

bool may_discard_unread_body(const websvr_connection *conn, uint64_t count) {
    // A client waiting for "100 Continue" may never send the body.
    return count <= MAX_DISCARDED_BODY && !waits_for_continue(&conn->request_info);
}

// The next pass decodes the target again, from the text as it came.
static bool keep_target(websvr_connection *conn) {
    if (conn->request_target == nullptr || conn->wanted_target != nullptr) return true;
    conn->wanted_target = strdup(conn->request_target);
    return conn->wanted_target != nullptr;
}

bool leave_loop(websvr_connection *conn) {
    if (!conn->on_loop || conn->answer_started || !keep_target(conn)) return false;
    conn->wants_worker = 1;
    return true;
}

bool body_at_hand(websvr_connection *conn) {
    uint64_t length = get_content_length(conn);
    if (conn->gathered != nullptr || length == UINT64_MAX ||
        !expectation_is_known(&conn->request_info) ||
        static_cast<uint64_t>(conn->request_info.post_data_len) >= length) {
        return true;
    }
    // Set aside only before anything of the answer went out; otherwise (or
    // with no loop to gather it) the body is missing: handle_request_body
    // answers so.
    if (conn->answer_started || conn->held == nullptr || !keep_target(conn)) return true;
    conn->body_wanted = 1;
    return false;
}

static bool copy_to_stream(FILE *fp, const char *data, uint64_t length) {
    return length == 0 || fwrite(data, 1, static_cast<size_t>(length), fp) == length;
}

// The gathered body into fp, or into post_data (a copy of the file's
// content, at most INT32_MAX bytes). False when it cannot be.
static bool take_gathered(websvr_connection *conn, FILE *fp) {
    websvr_request_info *ri = &conn->request_info;
    gathered_body *body = conn->gathered;
    if (body->failed) return false;
    if (body->file == nullptr) {
        if (fp != nullptr) return copy_to_stream(fp, body->memory, body->length);
        if (body->length > INT32_MAX) return false;
        ri->post_data = body->memory;
        ri->post_data_len = static_cast<int32_t>(body->length);
        return true;
    }
    if (fp == nullptr && body->length > INT32_MAX) return false;
    char *whole = nullptr;
    if (fp == nullptr) {
        whole = static_cast<char *>(malloc(body->length > 0 ? body->length : 1));
        if (whole == nullptr) return false;
        ri->post_data = whole;
        ri->post_data_len = 0;
        conn->free_post_data = 1;
    }
    rewind(body->file);
    char chunk[COPY_CHUNK_SIZE];
    uint64_t done = 0;
    while (done < body->length) {
        uint64_t rest = body->length - done;
        size_t want = rest < sizeof chunk ? static_cast<size_t>(rest) : sizeof chunk;
        size_t got = fread(whole != nullptr ? whole + done : chunk, 1, want, body->file);
        if (got == 0) return false;
        if (fp != nullptr && !copy_to_stream(fp, chunk, got)) return false;
        done += got;
        if (whole != nullptr) ri->post_data_len = static_cast<int32_t>(done);
    }
    return true;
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
    if (!expectation_is_known(ri)) {
        conn->keep_open = 0;
        send_http_error(conn, 417, "Expectation Failed", "%s", "");
        return 0;
    }
    bool ok;
    if (conn->gathered != nullptr) {
        // The loop answered the expectation before it read the body.
        ok = take_gathered(conn, fp);
    } else {
        if (waits_for_continue(ri)) websvr_printf(conn, "%s", "HTTP/1.1 100 Continue\r\n\r\n");
        ok = static_cast<uint64_t>(ri->post_data_len) >= content_length;
        if (ok) {
            ri->post_data_len = static_cast<int32_t>(content_length);
            if (fp != nullptr) ok = copy_to_stream(fp, ri->post_data, content_length);
        }
    }
    conn->body_state = ok ? 1 : -1;
    if (!ok) {
        conn->keep_open = 0;
        send_http_error(conn, 577, "Internal Server Error", "%s", "Error handling body data");
    }
    return ok ? 1 : 0;
}
