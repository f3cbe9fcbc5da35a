// ranges - HTTP Range (RFC 7233). One satisfiable range is a plain 206 with
// Content-Range and Content-Length; several are a multipart body:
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
#include "webserver/handlers/ranges.h"

#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "webserver/core/format.h"
#include "webserver/core/log.h"
#include "webserver/handlers/static_file.h"
#include "webserver/http/persistence.h"
#include "webserver/http/response.h"

// Filled by send_multipart with the status, its reason, and the Date, Last-Modified and Etag
// texts; with no Content-Length, Connection: close is what tells the client where the body ends.
static const char multipart_head[] =
    "HTTP/1.1 %d %s\r\nDate: %s\r\nLast-Modified: %s\r\nEtag: \"%s\"\r\n"
    "Content-Type: multipart/byteranges; boundary=THIS_BLOCK_SEPARATOR\r\n"
    "Connection: close\r\nAccept-Ranges: bytes\r\n\r\n";
// The type is passed as a length and a pointer for %.*s, so it need not be NUL-terminated; the
// last %s is a Content-Range line that already ends in CRLF, so the format's own CRLF makes the
// blank line before the data.
static const char part_head[] = "--THIS_BLOCK_SEPARATOR\r\nContent-Type: %.*s\r\n%s\r\n";
// Written before every part but the first, it ends the previous part's data, so it and the
// following "--THIS_BLOCK_SEPARATOR" form one boundary.
static const char part_separator[] = "\r\n";
// The leading CRLF ends the last part's data.
static const char closing_boundary[] = "\r\n--THIS_BLOCK_SEPARATOR--\r\n";
static const char unsatisfiable_reason[] = "Requested Range Not Satisfiable";

constexpr size_t DIGIT_BUFFER_SIZE = 64;
constexpr size_t ERROR_TEXT_SIZE = 128;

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
    // read_number is only called on a digit, so n is at least 1; a number too large for 64 bits
    // comes back from strtoull as UINT64_MAX, which the clamping below cuts to the last byte when
    // it is an end and makes unsatisfiable when it is a start.
    digits[n] = '\0';
    *value = strtoull(digits, nullptr, 10);
    return p;
}

int next_byte_range(const char **cursor, uint64_t size, byte_range *range) {
    const char *p = *cursor;
    uint64_t start = 0, end = 0;
    bool open_end = false, suffix = false;
    // Stray bytes are skipped one at a time until a digit, a '-' or the end, so "x5-9" reads as
    // 5-9.
    for (;;) {
        p = skip_space(p);
        if (*p == '\0') {
            *cursor = p;
            return RANGE_END;
        }
        if (*p == '-') {
            p = skip_space(p + 1);
            if (!is_digit(*p)) {
                *cursor = p;
                return RANGE_EMPTY_SUFFIX;
            }
            // For "-500", end holds the length 500 until the suffix is resolved below.
            p = read_number(p, &end); // the suffix length, for now
            suffix = true;
            break;
        }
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
                open_end = true;
            break;
        }
        p++; // a byte that belongs to no range is dropped
    }
    p = skip_space(p);
    // Consumes one comma, so the next call starts at the next range.
    if (*p == ',') p++;
    *cursor = p;

    // The cursor has already moved past this range, so with an empty file every range is reported
    // unsatisfiable and the scan still goes on.
    if (size == 0) return RANGE_UNSATISFIABLE;
    const uint64_t last = size - 1;
    // Size 10000: "-500" gives 9500-9999, while "-20000" gives 0-9999.
    if (suffix) {
        if (end == 0) return RANGE_UNSATISFIABLE;
        start = end >= size ? 0 : size - end;
        end = last;
    } else {
        if (open_end) {
            end = last;
        } else if (start > end) {
            uint64_t t = start;
            start = end;
            end = t;
        }
        // Size 100: "150-" is unsatisfiable, and "50-200" becomes 50-99.
        if (start > last) return RANGE_UNSATISFIABLE;
        if (end > last) end = last;
    }
    range->start = start;
    range->end = end;
    return RANGE_FOUND;
}

// Adds r to the set, merged with every range it overlaps or adjoins; the
// merged range takes the place of the earliest one it swallowed.
static void add_merged(byte_range_set *set, byte_range r) {
    // With no overlap, pos stays at count and r is appended after the others.
    int pos = set->count;
    for (int i = 0; i < set->count;) {
        const byte_range *o = &set->ranges[i];
        // end < size <= UINT64_MAX, so end + 1 cannot wrap.
        if (r.start <= o->end + 1 && o->start <= r.end + 1) {
            if (o->start < r.start) r.start = o->start;
            if (o->end > r.end) r.end = o->end;
            if (i < pos) pos = i;
            memmove(&set->ranges[i], &set->ranges[i + 1],
                    static_cast<size_t>(set->count - i - 1) * sizeof(byte_range));
            set->count--;
            // The next range was shifted into index i, so i is not advanced.
            continue;
        }
        i++;
    }
    // Opens a gap at pos for the merged range.
    memmove(&set->ranges[pos + 1], &set->ranges[pos],
            static_cast<size_t>(set->count - pos) * sizeof(byte_range));
    set->ranges[pos] = r;
    set->count++;
}

int parse_byte_ranges(const char *list, uint64_t size, byte_range_set *set) {
    set->count = 0;
    int seen = 0;
    uint64_t total = 0;
    for (;;) {
        byte_range r;
        int scan = next_byte_range(&list, size, &r);
        if (scan == RANGE_END) break;
        if (scan < 0) {
            // The RANGE_* error codes have the same values as the matching RANGES_* verdicts, so
            // the code is returned as it stands.
            if (seen == 0) return scan;
            break; // the ranges before a malformed one still count
        }
        // Unsatisfiable ranges count too; since a merge only lowers count, count <= seen <=
        // MAX_BYTE_RANGES, which keeps add_merged within ranges[].
        if (++seen > MAX_BYTE_RANGES) return RANGES_WHOLE_FILE;
        if (scan == RANGE_UNSATISFIABLE) continue;
        uint64_t length = r.end - r.start + 1;
        // Lengths are added up before merging, and total never exceeds size, so size - total
        // cannot wrap. Size 100 with "0-99,0-99": the second range gives 100 > 0, so the whole
        // file is sent.
        if (length > size - total) return RANGES_WHOLE_FILE;
        total += length;
        add_merged(set, r);
    }
    // Empty or whitespace-only lists name no range.
    if (seen == 0) return RANGES_NONE;
    // Ranges were named, but none of them reaches into the file: 416.
    return set->count == 0 ? RANGES_UNSATISFIABLE : RANGES_SATISFIABLE;
}

static void send_unsatisfiable(websvr_connection *conn, uint64_t size) {
    websvr_request_info *info = &conn->request_info;
    info->status_code = 416;
    char body[ERROR_TEXT_SIZE];
    // The same length is used as num_bytes_sent, as the Content-Length and as the body that is
    // sent.
    int len = safe_snprintf(conn, body, sizeof body, "Error %d: %s\n", 416, unsatisfiable_reason);
    log_server_error(conn, "%s", body);
    conn->num_bytes_sent = static_cast<uint64_t>(len);
    websvr_printf(conn,
                  "HTTP/1.1 %d %s\r\n%sContent-Type: text/plain\r\nContent-Length: %d\r\n"
                  "Content-Range: bytes */%" PRIu64 "\r\nConnection: %s\r\n\r\n%s",
                  416, unsatisfiable_reason, date_line(), len, size,
                  connection_token(conn, static_cast<uint64_t>(len)), body);
}

static void send_multipart(websvr_connection *conn, file_descriptor fd, const byte_range_set *set,
                           const file_info *st, const vec *type) {
    websvr_request_info *info = &conn->request_info;
    // A HEAD request still gets every part head and the closing boundary, but no file bytes.
    const bool head_only = strcmp(info->request_method, "HEAD") == 0;
    info->status_code = 206;
    file_head_texts texts;
    format_file_head_texts(st, &texts);
    websvr_printf(conn, multipart_head, info->status_code, "Partial Content", texts.date,
                  texts.last_modified, texts.etag);
    for (int i = 0; i < set->count; i++) {
        const byte_range &r = set->ranges[i];
        char content_range[HEAD_TEXT_SIZE];
        safe_snprintf(conn, content_range, sizeof(content_range),
                      "Content-Range: bytes %" PRIu64 "-%" PRIu64 "/%" PRIu64 "\r\n", r.start,
                      r.end, st->size);
        if (i > 0) websvr_printf(conn, "%s", part_separator);
        websvr_printf(conn, part_head, static_cast<int>(type->len), type->ptr, content_range);
        if (!head_only) send_file_body(conn, fd, r.start, r.end - r.start + 1);
    }
    websvr_printf(conn, "%s", closing_boundary);
}

int send_byte_ranges(websvr_connection *conn, file_descriptor fd, const char *list,
                     const file_info *st, const vec *type) {
    byte_range_set set;
    // RANGES_NONE and RANGES_WHOLE_FILE fall to the default, and the caller then sends the whole
    // file.
    switch (parse_byte_ranges(list, st->size, &set)) {
    case RANGES_EMPTY_SUFFIX:
        send_http_error(conn, 500, "Internal Server Error", "%s",
                        "empty range format just '-' with no values ");
        return 1;
    case RANGES_NO_HYPHEN:
        send_http_error(conn, 500, "Internal Server Error", "%s",
                        "range with no hypen range separator ");
        return 1;
    case RANGES_UNSATISFIABLE:
        send_unsatisfiable(conn, st->size);
        return 1;
    case RANGES_SATISFIABLE:
        break;
    default: // no range named, or too much asked: the whole file answers
        return 0;
    }
    // A single range, including one merged from several, is sent as a plain 206 rather than a
    // multipart body.
    if (set.count == 1) {
        const byte_range &r = set.ranges[0];
        char content_range[HEAD_TEXT_SIZE];
        safe_snprintf(conn, content_range, sizeof(content_range),
                      "Content-Range: bytes %" PRIu64 "-%" PRIu64 "/%" PRIu64 "\r\n", r.start,
                      r.end, st->size);
        send_file_part(conn, fd, st, type, r.start, r.end - r.start + 1, content_range, nullptr);
        return 1;
    }
    send_multipart(conn, fd, &set, st, type);
    return 1;
}
