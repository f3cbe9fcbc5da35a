// request_framing - Content-Length and Transfer-Encoding of a request
// (RFC 7230 section 3.3.3): a body whose length is not plainly stated is
// refused, since reading it some other way would store or pass on bytes the
// client framed differently.
#include "webserver/http/request_framing.h"

#include <cstring>

#include "platform/strings.h"
#include "webserver/http/response.h"

namespace {

constexpr uint64_t MAX_CONTENT_LENGTH = INT64_MAX;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Transfer-Encoding values other than identity (compared as a whole, blanks
// around it aside).
bool is_identity(const char *text) {
    while (is_blank(*text))
        text++;
    size_t n = strlen(text);
    while (n > 0 && is_blank(text[n - 1]))
        n--;
    return n == 8 && compare_nocase_n(text, "identity", 8) == 0;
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
    bool have_length = false;
    uint64_t length = 0;
    for (int i = 0; i < ri->num_headers; i++) {
        const websvr_header *h = &ri->http_headers[i];
        if (compare_nocase(h->name, "Transfer-Encoding") == 0 && !is_identity(h->value)) {
            send_http_error(conn, 411, "Length Required", "%s", "");
            return -1;
        }
        if (compare_nocase(h->name, "Content-Length") != 0) continue;
        uint64_t value = 0;
        if (!parse_content_length(h->value, &value) || (have_length && value != length)) {
            send_http_error(conn, 400, "Bad Request", "%s", "Invalid Content-Length");
            return -1;
        }
        have_length = true;
        length = value;
    }
    return 0;
}

uint64_t get_content_length(const websvr_connection *conn) {
    const char *text = websvr_get_header(&conn->request_info, "Content-Length");
    if (text == nullptr) {
        return UINT64_MAX;
    }
    // A value that is no plain number was refused with the request already.
    uint64_t value = 0;
    return parse_content_length(text, &value) ? value : UINT64_MAX;
}
