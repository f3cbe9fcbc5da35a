// request_head - reading and parsing a request head (RFC 9112 sections 2,
// 3 and 5): what is not a request line, field lines and an empty line is
// refused out loud, so that nothing after a head is ever read as one.
#include "webserver/http/request_head.h"

#include <climits>
#include <cstring>

#include "platform/strings.h"
#include "webserver/transport/stream_io.h"

int read_request(FILE *fp, socket_handle sock, void *ssl, char *buf, int bufsiz, int *nread) {
    int request_len = 0;
    while (request_len == 0 && *nread < bufsiz) {
        int n = pull_data(fp, sock, ssl, buf + *nread, bufsiz - *nread);
        if (n <= 0) {
            break;
        }
        *nread += n;
        request_len = get_request_len(buf, *nread);
    }
    return request_len;
}

// Length of the header block with its blank line; 0 while incomplete, -1 for
// control characters. A later end of block wins over an earlier -1.
int get_request_len(const char *buf, int buflen) {
    int len = 0;
    if (buflen < 2) {
        return 0;
    }
    const char *e = buf + buflen - 1;
    for (const char *s = buf; len <= 0 && s < e; s++) {
        unsigned char c = static_cast<unsigned char>(*s);
        bool printable = c >= 0x20 && c < 0x7f;
        if (!printable && c != '\r' && c != '\n' && c < 128) {
            len = -1;
        } else if (s[0] == '\n' && s[1] == '\n') {
            len = static_cast<int>(s - buf) + 2;
        } else if (s[0] == '\n' && &s[1] < e && s[1] == '\r' && s[2] == '\n') {
            len = static_cast<int>(s - buf) + 3;
        }
    }
    return len;
}

static bool is_known_method(const char *method) {
    static const char *const methods[] = {"GET", "POST", "HEAD", "PUT", "DELETE"};
    for (const char *m : methods) {
        if (strcmp(method, m) == 0) {
            return true;
        }
    }
    return false;
}

// A decimal number as "%d" takes it: blanks, an optional sign, digits (an
// overflow saturates). The position after it, or null without digits.
static const char *scan_int(const char *p, int *value) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    if (*p < '0' || *p > '9') return nullptr;
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        if (n <= INT_MAX) n = n * 10 + (*p - '0');
    if (n > INT_MAX) n = INT_MAX;
    *value = static_cast<int>(negative ? -n : n);
    return p;
}

namespace {

// tchar of RFC 9110 section 5.6.2: the bytes of a method or a field name.
bool is_token_byte(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

// A field value's bytes: visible ones, blanks and obs-text; no control byte.
bool is_value_byte(unsigned char c) {
    return c == '\t' || (c >= 0x20 && c != 0x7f);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

enum line_state { LINE_WHOLE, LINE_PARTIAL, LINE_BAD };

// Control bytes no line of a head may hold (a field value may hold HTAB).
bool is_forbidden_byte(unsigned char c) {
    return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f;
}

// The line starting at from: its text ends at *end (before CR LF, or a bare
// LF, which RFC 9112 section 2.2 lets a recipient take as a line end), the
// next line starts at *next. A CR anywhere else, or a control byte, is
// refused as soon as it arrives, so that the verdict does not depend on
// how the bytes were cut into reads.
line_state next_line(const char *buf, int from, int len, int *end, int *next) {
    for (int i = from; i < len; i++) {
        const unsigned char c = static_cast<unsigned char>(buf[i]);
        if (c >= 0x20 && c != 0x7f) continue; // most bytes: nothing to decide
        if (is_forbidden_byte(c)) return LINE_BAD;
        if (buf[i] == '\n') {
            *end = i;
            *next = i + 1;
            return LINE_WHOLE;
        }
        if (buf[i] == '\r') {
            if (i + 1 == len) return LINE_PARTIAL;
            if (buf[i + 1] != '\n') return LINE_BAD;
            *end = i;
            *next = i + 2;
            return LINE_WHOLE;
        }
    }
    return LINE_PARTIAL;
}

// Skips the empty lines a client may send before a request line (RFC 9112
// section 2.2): the request line's start, or -1 while it has not begun.
int skip_empty_lines(const char *buf, int len, line_state *state, int *end, int *next) {
    int pos = 0;
    for (;;) {
        *state = next_line(buf, pos, len, end, next);
        if (*state != LINE_WHOLE || *end > pos) return pos;
        pos = *next;
    }
}

// "http://" or "https://", any case: the length of the prefix, else 0.
int scheme_length(const char *target) {
    if (compare_nocase_n(target, "http://", 7) == 0) return 7;
    if (compare_nocase_n(target, "https://", 8) == 0) return 8;
    return 0;
}

// An absolute-form target (RFC 9112 section 3.2.2) rewritten in place: the
// authority moves to target + 5 and is terminated, "Host" is written at
// target, ri->uri points to the path (a "/" is put before a bare query).
// The authority, or null when there is none.
char *split_absolute_target(char *target, websvr_request_info *ri) {
    int prefix = scheme_length(target);
    if (prefix == 0) return nullptr;
    char *authority = target + prefix;
    size_t n = strcspn(authority, "/?#");
    if (n == 0 || memchr(authority, '@', n) != nullptr) return nullptr;
    char *path = authority + n;
    char *host = target + 5;
    memmove(host, authority, n);
    host[n] = '\0';
    memcpy(target, "Host", 5);
    if (*path != '/') *--path = '/';
    ri->uri = path;
    return host;
}

// The request line [line, end), terminated at end: method, target and
// version separated by runs of SP (RFC 9112 section 3 allows that).
bool parse_request_line(char *line, char *end, websvr_request_info *ri, char **authority) {
    bool has_control = false;
    for (char *q = line; q < end; q++) {
        unsigned char c = static_cast<unsigned char>(*q);
        if (c < 0x20 || c == 0x7f) has_control = true;
    }
    // Split first: an error answer quotes the method, the log the target.
    ri->request_method = line;
    char *p = strchr(line, ' ');
    if (p != nullptr) {
        *p++ = '\0';
        while (*p == ' ')
            p++;
        ri->uri = p;
        p = strchr(p, ' ');
        if (p != nullptr) {
            *p++ = '\0';
            while (*p == ' ')
                p++;
        }
    }
    if (p == nullptr || has_control || !is_known_method(line)) return false;
    char *target = ri->uri;
    if (target[0] != '/') {
        *authority = split_absolute_target(target, ri);
        if (*authority == nullptr) return false;
    }
    // "HTTP/" major "." minor, each number read as "%d" reads it.
    const char *v = p;
    return strncmp(v, "HTTP/", 5) == 0 &&
           (v = scan_int(v + 5, &ri->http_version_major)) != nullptr && *v == '.' &&
           (v = scan_int(v + 1, &ri->http_version_minor)) != nullptr && *v == '\0';
}

// "name: value" with optional blanks around the value (RFC 9112 section 5):
// no blank before the colon, no control byte in the value, no obs-fold.
bool parse_field_line(char *line, char *end, websvr_header *header) {
    char *p = line;
    while (p < end && is_token_byte(static_cast<unsigned char>(*p)))
        p++;
    if (p == line || p == end || *p != ':') return false;
    *p = '\0';
    char *value = p + 1;
    while (value < end && is_blank(*value))
        value++;
    char *value_end = end;
    while (value_end > value && is_blank(value_end[-1]))
        value_end--;
    for (char *q = value; q < value_end; q++) {
        if (!is_value_byte(static_cast<unsigned char>(*q))) return false;
    }
    *value_end = '\0';
    header->name = line;
    header->value = value;
    return true;
}

// An absolute-form target's authority is the request's Host (RFC 9112
// section 3.2.2): it replaces a Host line's value, or becomes one.
bool set_host_from_target(websvr_request_info *ri, char *name, char *authority) {
    bool found = false;
    for (int i = 0; i < ri->num_headers; i++) {
        if (compare_nocase(ri->http_headers[i].name, "Host") == 0) {
            ri->http_headers[i].value = authority;
            found = true;
        }
    }
    if (found) return true;
    if (ri->num_headers == MAX_HTTP_HEADERS) return false;
    ri->http_headers[ri->num_headers].name = name;
    ri->http_headers[ri->num_headers].value = authority;
    ri->num_headers++;
    return true;
}

head_verdict unfinished(int len) {
    return len >= MAX_REQUEST_SIZE ? HEAD_TOO_LARGE : HEAD_INCOMPLETE;
}

} // namespace

int request_head_end(const char *buf, int len) {
    line_state state;
    int end = 0, next = 0;
    int pos = skip_empty_lines(buf, len, &state, &end, &next);
    while (state == LINE_WHOLE) {
        if (end == pos) return next;
        pos = next;
        state = next_line(buf, pos, len, &end, &next);
    }
    return state == LINE_BAD ? -1 : 0;
}

head_verdict parse_request_head(char *buf, int len, websvr_request_info *ri, int *head_len) {
    line_state state;
    int end = 0, next = 0;
    int pos = skip_empty_lines(buf, len, &state, &end, &next);
    if (state == LINE_BAD) return HEAD_BAD;
    if (state == LINE_PARTIAL) return unfinished(len);
    buf[end] = '\0';
    char *authority = nullptr;
    char *target = nullptr;
    if (!parse_request_line(buf + pos, buf + end, ri, &authority)) return HEAD_BAD;
    if (authority != nullptr) target = authority - 5;
    for (pos = next;; pos = next) {
        state = next_line(buf, pos, len, &end, &next);
        if (state == LINE_BAD) return HEAD_BAD;
        if (state == LINE_PARTIAL) return unfinished(len);
        if (end == pos) break;
        if (ri->num_headers == MAX_HTTP_HEADERS) return HEAD_TOO_LARGE;
        if (!parse_field_line(buf + pos, buf + end, &ri->http_headers[ri->num_headers])) {
            return HEAD_BAD;
        }
        ri->num_headers++;
    }
    if (authority != nullptr && !set_host_from_target(ri, target, authority)) {
        return HEAD_TOO_LARGE;
    }
    *head_len = next;
    return HEAD_COMPLETE;
}

const char *websvr_get_header(const websvr_request_info *info, const char *name) {
    for (int i = 0; i < info->num_headers; i++) {
        if (compare_nocase(name, info->http_headers[i].name) == 0) {
            return info->http_headers[i].value;
        }
    }
    return nullptr;
}

