// request_head - reading and splitting a request head (RFC 9112 message
// syntax, the subset this server speaks).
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

int parse_http_request(char *buf, websvr_request_info *ri) {
    char *cursor = buf;
    ri->request_method = split_token(&cursor, " ");
    ri->uri = split_token(&cursor, " ");
    char *version = split_token(&cursor, "\r\n");
    if (!is_known_method(ri->request_method) || ri->uri[0] != '/') {
        return 0;
    }
    // "HTTP/" major "." minor, each number read as "%d" reads it.
    const char *p = version;
    if (strncmp(p, "HTTP/", 5) != 0 || (p = scan_int(p + 5, &ri->http_version_major)) == nullptr ||
        *p != '.' || (p = scan_int(p + 1, &ri->http_version_minor)) == nullptr || *p != '\0') {
        return 0;
    }
    for (int i = 0; i < MAX_HTTP_HEADERS; i++) {
        char *name = split_token(&cursor, ": ");
        char *value = split_token(&cursor, "\r\n");
        if (name[0] == '\0') {
            break;
        }
        ri->http_headers[i].name = name;
        ri->http_headers[i].value = value;
        ri->num_headers = i + 1;
    }
    return 1;
}

const char *websvr_get_header(const websvr_request_info *info, const char *name) {
    for (int i = 0; i < info->num_headers; i++) {
        if (compare_nocase(name, info->http_headers[i].name) == 0) {
            return info->http_headers[i].value;
        }
    }
    return nullptr;
}

