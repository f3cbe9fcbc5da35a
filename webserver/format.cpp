// format - bounded formatting into fixed buffers.
#include "webserver/format.h"

#include "platform/strings.h"
#include "webserver/log.h"

// How much of a cut text the truncation message shows.
constexpr int TRUNCATION_SHOWN = 200;

// Formats printf-style into fixed buffers without a text builder. safe_snprintf hands its
// arguments to safe_vsnprintf, which turns a formatting error into an empty text and logs cut text
// as truncated, returning the length actually stored.
int safe_vsnprintf(websvr_connection *conn, char *buf, size_t size, const char *fmt, va_list ap) {
    if (size == 0) {
        return 0;
    }
    int n = legacy_vsnprintf(buf, size, fmt, ap);
    if (n < 0) {
        log_server_error(conn, "%s", "vsnprintf error");
        buf[0] = '\0';
        return 0;
    }
    // Any text of size bytes or more is cut to size - 1 bytes, not only one of exactly size bytes.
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
