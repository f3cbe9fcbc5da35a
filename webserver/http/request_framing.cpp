// request_framing - how a request's body is delimited (RFC 9112 section 6):
// by one plain Content-Length, never by a transfer coding. A head whose
// framing two parsers could read differently is refused and the connection
// closed, since reading its body some other way would store or pass on
// bytes the client (or a front end) framed differently.
#include "webserver/http/request_framing.h"

#include <cstring>

#include "platform/strings.h"
#include "webserver/http/response.h"

namespace {

constexpr uint64_t MAX_CONTENT_LENGTH = INT64_MAX;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The last non-empty element of a comma-separated list is chunked (any
// case, blanks around it aside).
bool ends_in_chunked(const char *list) {
    const char *start = nullptr, *end = nullptr;
    const char *p = list;
    while (*p != '\0') {
        while (*p == ',' || is_blank(*p))
            p++;
        const char *s = p;
        while (*p != '\0' && *p != ',')
            p++;
        const char *e = p;
        while (e > s && is_blank(e[-1]))
            e--;
        if (e > s) {
            start = s;
            end = e;
        }
    }
    return start != nullptr && end - start == 7 && compare_nocase_n(start, "chunked", 7) == 0;
}

// Folds one Content-Length line (a list of equal numbers) into *length;
// false when it holds anything else or disagrees with *have_length.
bool fold_content_length(const char *text, bool *have_length, uint64_t *length) {
    const char *p = text;
    for (;;) {
        const char *comma = strchr(p, ',');
        size_t n = comma != nullptr ? static_cast<size_t>(comma - p) : strlen(p);
        char element[32];
        if (n >= sizeof element) return false;
        memcpy(element, p, n);
        element[n] = '\0';
        uint64_t value = 0;
        if (!parse_content_length(element, &value)) return false;
        if (*have_length && value != *length) return false;
        *have_length = true;
        *length = value;
        if (comma == nullptr) return true;
        p = comma + 1;
    }
}

// The request's Content-Length lines folded: 1 with a length, 0 without
// one, -1 for a bad or disagreeing value.
int folded_content_length(const websvr_request_info *ri, uint64_t *length) {
    bool have_length = false;
    for (int i = 0; i < ri->num_headers; i++) {
        const websvr_header *h = &ri->http_headers[i];
        if (compare_nocase(h->name, "Content-Length") != 0) continue;
        if (!fold_content_length(h->value, &have_length, length)) return -1;
    }
    return have_length ? 1 : 0;
}

} // namespace

bool parse_content_length(const char *text, uint64_t *value) {
    while (is_blank(*text))
        text++;
    uint64_t number = 0;
    const char *digits = text;
    for (; *text >= '0' && *text <= '9'; text++) {
        uint64_t digit = static_cast<uint64_t>(*text - '0');
        if (number > (MAX_CONTENT_LENGTH - digit) / 10) return false;
        number = number * 10 + digit;
    }
    if (text == digits) return false;
    while (is_blank(*text))
        text++;
    if (*text != '\0') return false;
    *value = number;
    return true;
}

int check_request_framing(websvr_connection *conn) {
    const websvr_request_info *ri = &conn->request_info;
    int hosts = 0;
    bool coded = false, chunked = false;
    for (int i = 0; i < ri->num_headers; i++) {
        const websvr_header *h = &ri->http_headers[i];
        if (compare_nocase(h->name, "Host") == 0) hosts++;
        if (compare_nocase(h->name, "Transfer-Encoding") == 0) {
            coded = true;
            chunked = ends_in_chunked(h->value);
        }
    }
    // A front end may have judged the request by the other Host line.
    if (hosts > 1) {
        send_http_error(conn, 400, "Bad Request", "%s", "More than one Host");
        return -1;
    }
    uint64_t length = 0;
    int framed = folded_content_length(ri, &length);
    if (framed < 0) {
        send_http_error(conn, 400, "Bad Request", "%s", "Invalid Content-Length");
        return -1;
    }
    if (coded && framed > 0) {
        send_http_error(conn, 400, "Bad Request", "%s", "Transfer-Encoding with Content-Length");
        return -1;
    }
    if (coded && chunked) {
        send_http_error(conn, 411, "Length Required", "%s", "");
        return -1;
    }
    if (coded) {
        send_http_error(conn, 501, "Not Implemented", "%s", "Transfer-Encoding");
        return -1;
    }
    return 0;
}

uint64_t get_content_length(const websvr_connection *conn) {
    // A value that is no plain number was refused with the request already.
    uint64_t length = 0;
    return folded_content_length(&conn->request_info, &length) > 0 ? length : UINT64_MAX;
}
