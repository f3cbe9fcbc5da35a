// persistence - persistent connections (RFC 9112 section 9.3).
#include "webserver/http/persistence.h"

#include <cstdlib>
#include <cstring>

#include "platform/strings.h"
#include "webserver/http/request_framing.h"

// Whether a comma-separated header value names token (any case).
static bool has_token(const char *list, const char *token) {
    size_t len = strlen(token);
    const char *p = list;
    // Elements are split at commas with blanks trimmed: "Keep-Alive , close" names "close" but not
    // "clo".
    while (*p != '\0') {
        while (*p == ' ' || *p == '\t' || *p == ',')
            p++;
        const char *start = p;
        while (*p != '\0' && *p != ',')
            p++;
        const char *end = p;
        while (end > start && (end[-1] == ' ' || end[-1] == '\t'))
            end--;
        if (static_cast<size_t>(end - start) == len && compare_nocase_n(start, token, len) == 0) {
            return true;
        }
    }
    return false;
}

bool client_wants_keep_open(const websvr_request_info *ri) {
    bool close = false, keep_alive = false;
    for (int i = 0; i < ri->num_headers; i++) {
        if (compare_nocase(ri->http_headers[i].name, "Connection") != 0) continue;
        close = close || has_token(ri->http_headers[i].value, "close");
        keep_alive = keep_alive || has_token(ri->http_headers[i].value, "keep-alive");
    }
    // Every Connection line counts, and close wins over keep-alive in either version.
    return ri->http_version_minor >= 1 ? !close : keep_alive && !close;
}

// An error answered before the request's body was read closes: what follows
// on the connection is not trusted to be that body.
static void close_if_refused_before_body(websvr_connection *conn) {
    // body_state stays 0 until handle_request_body reads the body, so an announced body still
    // unread may still be on the wire.
    if (conn->request_info.status_code >= 400 && conn->body_state == 0 && conn->body_length > 0) {
        conn->keep_open = 0;
    }
}

const char *connection_token(websvr_connection *conn, uint64_t body_bytes) {
    close_if_refused_before_body(conn);
    // A client reads no body after HEAD: one sent anyway would be taken for
    // the next response.
    const char *method = conn->request_info.request_method;
    if (body_bytes > 0 && method != nullptr && strcmp(method, "HEAD") == 0) conn->keep_open = 0;
    // The length is recorded as promised whether the connection stays open or closes.
    conn->length_promised = 1;
    conn->promised_bytes = body_bytes;
    return conn->keep_open ? "keep-alive" : "close";
}

const char *empty_body_lines(websvr_connection *conn) {
    close_if_refused_before_body(conn);
    // A closing connection gives no length: its end marks the end of the body.
    if (!conn->keep_open) return "";
    conn->length_promised = 1;
    conn->promised_bytes = 0;
    return "Content-Length: 0\r\nConnection: keep-alive\r\n";
}

void promise_cgi_length(websvr_connection *conn, const websvr_header *headers, int count) {
    close_if_refused_before_body(conn);
    if (!conn->keep_open) return;
    const char *method = conn->request_info.request_method;
    uint64_t length = 0;
    bool known = false;
    for (int i = 0; i < count; i++) {
        // A program that frames its own connection or coding gets no promised length, so the
        // caller adds no keep-alive line.
        if (compare_nocase(headers[i].name, "Connection") == 0 ||
            compare_nocase(headers[i].name, "Transfer-Encoding") == 0) {
            return;
        }
        if (compare_nocase(headers[i].name, "Content-Length") == 0) {
            // A second or unparsable Content-Length promises nothing.
            if (known || !parse_content_length(headers[i].value, &length)) return;
            known = true;
        }
    }
    // Without its own length, or for HEAD, nothing is promised.
    if (!known || method == nullptr || strcmp(method, "HEAD") == 0) return;
    conn->length_promised = 1;
    conn->promised_bytes = length;
}
