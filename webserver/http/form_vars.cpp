// form_vars - URL decoding (RFC 3986 percent-encoding, form "+") and the
// name=value variables of a query string or a form body.
#include "webserver/http/form_vars.h"

#include <cstdlib>
#include <cstring>

#include "platform/strings.h"

static bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // Only called after is_hex_digit, so OR-ing 0x20 lowercases a letter: 'B' becomes 'b', giving
    // 11.
    return (c | 0x20) - 'a' + 10;
}

int url_decode(const char *src, int src_len, char *dst, int dst_len, int is_form_url_encoded) {
    // With no room even for the NUL, nothing is written and 0 is returned.
    if (dst_len <= 0) {
        return 0;
    }
    int i = 0, j = 0;
    // j stops at dst_len - 1 to keep one byte for the NUL, so a longer decoding is cut short
    // without notice.
    for (; i < src_len && j < dst_len - 1; i++, j++) {
        // "::$" opens an alternate data stream on NTFS: drop it and the rest.
        if (i >= 3 && src_len > 1 && i + 2 < src_len && src[i] == ':' && src[i + 1] == ':' &&
            src[i + 2] == '$') {
            break;
        }
        // A '%' not followed by two hex digits is copied as it stands: "%4G" stays "%4G".
        if (src[i] == '%' && i + 2 < src_len && is_hex_digit(src[i + 1]) &&
            is_hex_digit(src[i + 2])) {
            // "%2F" becomes 0x2 << 4 | 0xF = 0x2F, a '/'; i then skips the two digits.
            dst[j] = static_cast<char>(hex_value(src[i + 1]) << 4 | hex_value(src[i + 2]));
            i += 2;
        } else if (is_form_url_encoded && src[i] == '+') {
            dst[j] = ' ';
        } else {
            dst[j] = src[i];
        }
    }
    dst[j] = '\0';
    return j;
}

// name=value in an &-separated text of len bytes; a decoded heap copy.
static char *find_var(const char *name, const char *buf, size_t len) {
    if (buf == nullptr) {
        return nullptr;
    }
    size_t name_len = strlen(name);
    const char *end = buf + len;
    // Stopping at p + name_len < end keeps p[name_len] inside the text.
    for (const char *p = buf; p + name_len < end; p++) {
        // A match must start the text or follow '&', so "xname=1" never answers for "name"; the
        // first match wins.
        if ((p == buf || p[-1] == '&') && p[name_len] == '=' &&
            compare_nocase_n(name, p, name_len) == 0) {
            p += name_len + 1;
            const char *stop =
                static_cast<const char *>(memchr(p, '&', static_cast<size_t>(end - p)));
            if (stop == nullptr) {
                stop = end;
            }
            int value_len = static_cast<int>(stop - p);
            // The caller frees the copy; value_len + 1 bytes suffice because decoding never
            // lengthens text. A failed allocation returns null, as if the variable were absent.
            char *value = static_cast<char *>(malloc(static_cast<size_t>(value_len) + 1));
            if (value != nullptr) {
                url_decode(p, value_len, value, value_len + 1, 1);
            }
            return value;
        }
    }
    return nullptr;
}

char *websvr_get_var(websvr_connection *conn, const char *name) {
    const websvr_request_info *ri = &conn->request_info;
    char *from_query = ri->query_string != nullptr
                           ? find_var(name, ri->query_string, strlen(ri->query_string))
                           : nullptr;
    char *from_body = ri->post_data_len > 0
                          ? find_var(name, ri->post_data, static_cast<size_t>(ri->post_data_len))
                          : nullptr;
    // A value in the body wins over one in the query string, whose copy is freed.
    if (from_body != nullptr) {
        free(from_query);
        return from_body;
    }
    return from_query;
}

