// format - bounded formatting into fixed buffers.
#pragma once

#include <cstdarg>
#include <cstddef>

struct websvr_connection;

// A text that fits is stored; one of exactly size bytes is cut by one byte and
// logged as truncated; a longer one becomes the empty string and is logged as
// an error. The connection serves only for the log line.
int safe_vsnprintf(websvr_connection *conn, char *buf, size_t size, const char *fmt, va_list ap);
int safe_snprintf(websvr_connection *conn, char *buf, size_t size, const char *fmt, ...)
    __attribute__((format(gnu_printf, 4, 5)));
