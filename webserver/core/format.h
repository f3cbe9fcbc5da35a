// format - bounded formatting into fixed buffers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct websvr_connection;

// A text that fits is stored; one of exactly size bytes is cut by one byte and
// logged as truncated; a longer one becomes the empty string and is logged as
// an error. The connection serves only for the log line.
int safe_vsnprintf(websvr_connection *conn, char *buf, size_t size, const char *fmt, va_list ap);
int safe_snprintf(websvr_connection *conn, char *buf, size_t size, const char *fmt, ...)
    __attribute__((format(gnu_printf, 4, 5)));

// Appends pieces to a fixed buffer without a format string, for the heads
// written on every request. A piece that does not fit marks the text as
// overflowed (the caller then formats it the general way).
struct text_builder {
    char *buf;
    size_t size;
    size_t len;
    bool overflowed;
};
// An empty text in buf (size > 0).
text_builder text_in(char *buf, size_t size);
void append_bytes(text_builder *t, const char *text, size_t len);
void append_text(text_builder *t, const char *text);
void append_decimal(text_builder *t, uint64_t value);
void append_hex(text_builder *t, uint64_t value);
