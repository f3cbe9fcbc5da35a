// format - bounded formatting into fixed buffers.
#include "webserver/core/format.h"

#include <cstring>

#include "platform/strings.h"
#include "webserver/core/log.h"

// How much of a cut text the truncation message shows.
constexpr int TRUNCATION_SHOWN = 200;

// Formats into fixed buffers in two ways. safe_vsnprintf and safe_snprintf run a printf-style
// format and report failure or truncation through log_server_error. A text_builder appends raw
// pieces and numbers with no format string. A builder starts with text_in. Each append keeps buf
// terminated, and once a piece does not fit, overflowed is set and every later append is ignored.
int safe_vsnprintf(websvr_connection *conn, char *buf, size_t size, const char *fmt, va_list ap) {
    if (size == 0) {
        return 0;
    }
    // n is the length the whole text needs; a negative n counts as a formatting error and leaves
    // an empty text.
    int n = legacy_vsnprintf(buf, size, fmt, ap);
    if (n < 0) {
        log_server_error(conn, "%s", "vsnprintf error");
        buf[0] = '\0';
        return 0;
    }
    // For example, size 8 with n 10 returns 7, with the terminator placed at buf[7].
    if (static_cast<size_t>(n) >= size) {
        int shown = n < TRUNCATION_SHOWN ? n : TRUNCATION_SHOWN;
        log_server_error(conn, "truncating vsnprintf buffer: [%.*s]", shown, buf);
        buf[size - 1] = '\0';
        return static_cast<int>(size - 1);
    }
    return n;
}

int safe_snprintf(websvr_connection *conn, char *buf, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = safe_vsnprintf(conn, buf, size, fmt, ap);
    va_end(ap);
    return n;
}

text_builder text_in(char *buf, size_t size) {
    buf[0] = '\0';
    return text_builder{buf, size, 0, false};
}

void append_bytes(text_builder *t, const char *text, size_t len) {
    // Keeps one byte for the terminator: with size 8 and len 3, a piece of 4 bytes fits and one of
    // 5 overflows.
    if (t->overflowed || t->size - t->len <= len) {
        t->overflowed = true;
        return;
    }
    memcpy(t->buf + t->len, text, len);
    t->len += len;
    t->buf[t->len] = '\0';
}

void append_text(text_builder *t, const char *text) {
    append_bytes(t, text, strlen(text));
}

static void append_digits(text_builder *t, uint64_t value, unsigned base) {
    char digits[24];
    size_t at = sizeof digits;
    // Digits are written backwards from the end of the array, and the do-while still writes "0"
    // for zero. 255 in base 16 gives "ff".
    do {
        digits[--at] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    append_bytes(t, digits + at, sizeof digits - at);
}

void append_decimal(text_builder *t, uint64_t value) {
    append_digits(t, value, 10);
}

void append_hex(text_builder *t, uint64_t value) {
    append_digits(t, value, 16);
}
