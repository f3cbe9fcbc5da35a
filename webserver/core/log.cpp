// log - error log and access log (common log layout).
#include "webserver/core/log.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/strings.h"
#include "webserver/core/http_date.h"

constexpr int LOG_MESSAGE_SIZE = 4096;
constexpr int LOG_TIME_SIZE = 64;

// Options may replace a log stream while workers write to it: the swap and
// every write go under this lock, so no writer ever sees a closed stream.
// Nothing is logged while it is held, and no other lock is taken: it comes
// last in the lock order of websvr.h.
static std::mutex log_streams_lock;

// One record per thread, so that concurrent callers never share one.
static thread_local websvr_connection connectionless_record;

// The first message this thread logs while a caller asked for it.
static thread_local char *captured_message;
static thread_local size_t captured_size;
static thread_local bool capture_every; // each message as a line, not the first alone

void capture_first_message(char *buffer, size_t size) {
    captured_message = buffer;
    captured_size = size;
    capture_every = false;
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
}

void capture_messages(char *buffer, size_t size) {
    capture_first_message(buffer, size);
    capture_every = buffer != nullptr;
}

// The message as one more line of the captured ones, as far as there is room.
static void add_captured_line(const char *message) {
    size_t used = strlen(captured_message);
    if (used + 1 >= captured_size) return;
    copy_bounded(captured_message + used, message, captured_size - used - 1);
    used += strlen(captured_message + used);
    captured_message[used] = '\n';
    captured_message[used + 1] = '\0';
}

websvr_connection *connectionless(websvr_context *ctx) {
    connectionless_record.ctx = ctx;
    return &connectionless_record;
}

static void write_escaped(FILE *fp, const char *text) {
    write_escaped(fp, text, strlen(text));
}

// A message that ends its own line gets no second line end.
static size_t message_length(const char *message) {
    size_t len = strlen(message);
    while (len > 0 && (message[len - 1] == '\n' || message[len - 1] == '\r'))
        len--;
    return len;
}

void log_server_error(websvr_connection *conn, const char *fmt, ...) {
    char message[LOG_MESSAGE_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    if (captured_message != nullptr && capture_every) {
        add_captured_line(message);
    } else if (captured_message != nullptr && captured_message[0] == '\0') {
        copy_bounded(captured_message, message, captured_size);
    }

    if (conn != nullptr && conn->ctx != nullptr && conn->ctx->log_callback != nullptr) {
        conn->ctx->log_callback(conn, &conn->request_info, message);
    } else {
        std::lock_guard<std::mutex> guard(log_streams_lock);
        write_escaped(stderr, message, message_length(message));
        fputc('\n', stderr);
    }
}

void write_error_line(websvr_connection *conn, const websvr_request_info *info,
                      const char *message) {
    char client[ADDRESS_TEXT_SIZE];
    usa_to_text(&conn->client.rsa, client);
    unsigned long now = static_cast<unsigned long>(wall_clock_seconds() & 0xffffffffu);

    std::lock_guard<std::mutex> guard(log_streams_lock);
    // Without an error log (its file failed to open) the lines go to stderr.
    FILE *fp = conn->ctx->error_log != nullptr ? conn->ctx->error_log : stderr;
    fprintf(fp, "[%010lu] [error] [client %s] ", now, client);
    if (info != nullptr && info->request_method != nullptr) {
        write_escaped(fp, info->request_method);
        fputc(' ', fp);
        write_escaped(fp, info->uri != nullptr ? info->uri : "");
        fputs(": ", fp);
    }
    write_escaped(fp, message, message_length(message));
    fputc('\n', fp);
    // Errors are rare: whoever tails the log sees each one as it happens.
    fflush(fp);
}

// "%d/%b/%Y:%H:%M:%S %z" of t in local time. The offset is worked out here:
// not every runtime's strftime writes %z as a number.
static void format_log_time_uncached(int64_t t, char *out, size_t size) {
    std::tm tm;
    if (local_time(t, &tm) != 0) {
        copy_bounded(out, "-", size);
        return;
    }
    size_t n = strftime(out, size, "%d/%b/%Y:%H:%M:%S", &tm);
    int64_t as_utc = days_from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) * 86400 +
                     tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    int64_t offset_minutes = (as_utc - t) / 60;
    char sign = offset_minutes < 0 ? '-' : '+';
    if (offset_minutes < 0) offset_minutes = -offset_minutes;
    snprintf(out + n, size - n, " %c%02d%02d", sign, static_cast<int>(offset_minutes / 60),
             static_cast<int>(offset_minutes % 60));
}

// The same second is written by many lines in a row: format it once.
static void format_log_time(int64_t t, char *out, size_t size) {
    static thread_local int64_t cached_second = -1;
    static thread_local char cached_text[LOG_TIME_SIZE];
    if (t != cached_second) {
        format_log_time_uncached(t, cached_text, sizeof cached_text);
        cached_second = t;
    }
    copy_bounded(out, cached_text, size);
}

void log_access(websvr_connection *conn) {
    const websvr_request_info *ri = &conn->request_info;
    // Without an access log, every loop would still meet at the lock on
    // each request.
    if (__atomic_load_n(&conn->ctx->access_log, __ATOMIC_ACQUIRE) == nullptr) return;
    std::lock_guard<std::mutex> guard(log_streams_lock);
    FILE *fp = conn->ctx->access_log;
    if (fp == nullptr) {
        return;
    }
    char date[LOG_TIME_SIZE];
    char client[ADDRESS_TEXT_SIZE];
    format_log_time(conn->birth_time, date, sizeof date);
    usa_to_text(&conn->client.rsa, client);
    fprintf(fp, "%s - ", client);
    write_escaped(fp, ri->remote_user != nullptr ? ri->remote_user : "-");
    fprintf(fp, " [%s] \"", date);
    write_escaped(fp, ri->request_method != nullptr ? ri->request_method : "-");
    fputc(' ', fp);
    write_escaped(fp, ri->uri != nullptr ? ri->uri : "-");
    fprintf(fp, " HTTP/%d.%d\" %d %" PRIu64, ri->http_version_major, ri->http_version_minor,
            ri->status_code, conn->num_bytes_sent);
    const char *names[] = {"Referer", "User-Agent"};
    for (const char *name : names) {
        const char *value = websvr_get_header(ri, name);
        if (value != nullptr) {
            fputs(" \"", fp);
            write_escaped(fp, value);
            fputc('"', fp);
        } else {
            fputs(" -", fp);
        }
    }
    fputc('\n', fp);
    fflush(fp);
}

static bool is_standard_stream(FILE *fp) {
    return fp == stderr || fp == stdout || fp == stdin;
}

int open_log_aside(websvr_context *ctx, const char *path, FILE **opened) {
    *opened = nullptr;
    if (path == nullptr) return 0;
    *opened = file_open_log(path);
    if (*opened != nullptr) return 0;
    log_server_error(connectionless(ctx), "%s(%s): %s", "open_log_file", path, strerror(errno));
    return -1;
}

int open_log_file(websvr_context *ctx, FILE **stream, const char *path) {
    FILE *opened = nullptr;
    // The stream in use stays: a refused name changes nothing.
    if (open_log_aside(ctx, path, &opened) != 0) return 0;
    install_log_stream(stream, opened);
    return 1;
}

void install_log_stream(FILE **stream, FILE *opened) {
    std::lock_guard<std::mutex> guard(log_streams_lock);
    FILE *old = *stream;
    // Stored atomically: log_access looks without the lock first.
    __atomic_store_n(stream, opened, __ATOMIC_RELEASE);
    // The standard error stream stays open: it is the fall-back writer.
    if (old != nullptr && !is_standard_stream(old)) {
        fclose(old);
    }
}
