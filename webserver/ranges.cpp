// ranges - HTTP Range (RFC 7233): every range request gets a multipart body.
//
//   HTTP/1.1 206 Partial Content
//   ...
//   Content-Type: multipart/byteranges; boundary=THIS_BLOCK_SEPARATOR
//   Connection: close
//   Accept-Ranges: bytes
//
//   --THIS_BLOCK_SEPARATOR
//   Content-Type: text/plain
//   Content-Range: bytes 0-9/10000
//
//   <10 bytes>
//   --THIS_BLOCK_SEPARATOR
//   Content-Type: text/plain
//   Content-Range: bytes 20-29/10000
//
//   <10 bytes>
//   --THIS_BLOCK_SEPARATOR--
//
// The CRLF after each part's data belongs to the boundary that follows it.
// There is no Content-Length: the body ends when the connection closes.
#include "webserver/ranges.h"

#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "webserver/connection_io.h"
#include "webserver/format.h"
#include "webserver/static_file.h"

// Head of the single 206 response, filled with status, reason, date, last-modified and etag; it
// says Connection: close because it gives no Content-Length.
static const char multipart_head[] =
    "HTTP/1.1 %d %s\r\nDate: %s\r\nLast-Modified: %s\r\nEtag: \"%s\"\r\n"
    "Content-Type: multipart/byteranges; boundary=THIS_BLOCK_SEPARATOR\r\n"
    "Connection: close\r\nAccept-Ranges: bytes\r\n\r\n";
// Each part head names the file's type, a counted string (hence %.*s), then the Content-Range
// line, which carries its own CRLF, and the blank line that ends the part head.
static const char part_head[] = "--THIS_BLOCK_SEPARATOR\r\nContent-Type: %.*s\r\n%s\r\n";
// Written before every part but the first: the CRLF ending the previous part's data, ahead of its
// boundary.
static const char part_separator[] = "\r\n";
static const char closing_boundary[] = "\r\n--THIS_BLOCK_SEPARATOR--\r\n";

constexpr size_t DIGIT_BUFFER_SIZE = 64;

static const char *skip_space(const char *p) {
    while (*p != '\0' && isspace(static_cast<unsigned char>(*p)))
        p++;
    return p;
}

static bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Keeps at most 63 digits; the rest of a longer run is skipped.
static const char *read_number(const char *p, uint64_t *value) {
    char digits[DIGIT_BUFFER_SIZE];
    size_t n = 0;
    for (; is_digit(*p); p++)
        if (n < sizeof(digits) - 1) digits[n++] = *p;
    digits[n] = '\0';
    *value = strtoull(digits, nullptr, 10);
    return p;
}

int next_byte_range(const char **cursor, uint64_t size, byte_range *range) {
    // Index of the final byte: 9999 for a file of 10000 bytes.
    const uint64_t last = size - 1;
    const char *p = *cursor;
    uint64_t start, end;
    for (;;) {
        p = skip_space(p);
        if (*p == '\0') {
            *cursor = p;
            return RANGE_END;
        }
        // Suffix form "-N" asks for the last N bytes: "-500" on 10000 bytes gives 9500-9999.
        if (*p == '-') {
            p = skip_space(p + 1);
            if (!is_digit(*p)) {
                *cursor = p;
                return RANGE_EMPTY_SUFFIX;
            }
            uint64_t suffix;
            p = read_number(p, &suffix);
            start = size - suffix;
            end = last;
            break;
        }
        // "A-B", or "A-" with the end defaulting to the last byte.
        if (is_digit(*p)) {
            p = skip_space(read_number(p, &start));
            if (*p != '-') {
                *cursor = p;
                return RANGE_NO_HYPHEN;
            }
            p = skip_space(p + 1);
            if (is_digit(*p))
                p = read_number(p, &end);
            else
                end = last;
            break;
        }
        p++; // a byte that belongs to no range is dropped
    }
    p = skip_space(p);
    // The comma is consumed so that the next call starts at the following element.
    if (*p == ',') p++;
    // A reversed range such as "30-20" is swapped to 20-30 rather than refused.
    if (start > end) {
        uint64_t t = start;
        start = end;
        end = t;
    }
    // Only the end is clamped: "0-20000" on 10000 bytes becomes 0-9999.
    if (end > last) end = last;
    range->start = start;
    range->end = end;
    *cursor = p;
    return RANGE_FOUND;
}

int send_byte_ranges(websvr_connection *conn, FILE *fp, const char *list, const file_info *st,
                     const vec *type, int64_t now) {
    websvr_request_info *info = &conn->request_info;
    // HEAD gets the response head and every part head, but no file bytes.
    const bool head_only = strcmp(info->request_method, "HEAD") == 0;
    bool first = true;
    byte_range r;
    int scan;

    // Parts are written until the first result other than RANGE_FOUND, so a malformed entry after
    // good ones just ends the body with no error.
    while ((scan = next_byte_range(&list, st->size, &r)) == RANGE_FOUND) {
        info->status_code = 206;
        // Both ends are inclusive: 0-9 is 10 bytes.
        uint64_t length = r.end - r.start + 1;

        char content_range[HEAD_TEXT_SIZE];
        safe_snprintf(conn, content_range, sizeof(content_range),
                      "Content-Range: bytes %" PRIu64 "-%" PRIu64 "/%" PRIu64 "\r\n", r.start,
                      r.end, st->size);
        if (first) {
            file_head_texts texts;
            format_file_head_texts(conn, st, now, &texts);
            websvr_printf(conn, multipart_head, info->status_code, "Partial Content", texts.date,
                          texts.last_modified, texts.etag);
            first = false;
        } else {
            websvr_printf(conn, "%s", part_separator);
        }
        websvr_printf(conn, part_head, static_cast<int>(type->len), type->ptr, content_range);
        if (!head_only) send_file_body(conn, fp, r.start, length);
    }

    // An error answer is possible only while nothing has been written; after the first part the
    // head is already out.
    if (first) {
        if (scan == RANGE_EMPTY_SUFFIX) {
            send_http_error(conn, 500, "Internal Server Error", "%s",
                            "empty range format just '-' with no values ");
            return 1;
        }
        if (scan == RANGE_NO_HYPHEN) {
            send_http_error(conn, 500, "Internal Server Error", "%s",
                            "range with no hypen range separator ");
            return 1;
        }
        return 0; // "bytes=" named no range at all
    }
    // Its leading CRLF ends the last part's data.
    websvr_printf(conn, "%s", closing_boundary);
    return 1;
}
