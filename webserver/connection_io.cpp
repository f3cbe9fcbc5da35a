// connection_io - reading one request (RFC 2616 message syntax, the subset
// this server speaks) and writing responses on one connection.
#include "webserver/connection_io.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/local_time.h"
#include "platform/net.h"
#include "platform/strings.h"
#include "platform/threads.h"
#include "webserver/dispatch.h"
#include "webserver/format.h"
#include "webserver/connection_loop.h"
#include "webserver/log.h"
#include "webserver/persistence.h"
#include "webserver/request_framing.h"
#include "webserver/tls.h"

constexpr int ERROR_BODY_SIZE = 4096;
constexpr int PRINTF_BUFFER_SIZE = 8192;
constexpr int BODY_CHUNK_SIZE = 4096;
// A body read that gets nothing for this long fails.
constexpr int READ_TIMEOUT_SECONDS = 30;
// A body slower than this on average ends the request: fewer bytes than
// MIN_BODY_BYTES_PER_WINDOW in a window of BODY_RATE_WINDOW_SECONDS (about
// 1 KB/s), so that a trickle cannot hold a worker for long.
constexpr int BODY_RATE_WINDOW_SECONDS = 30;
constexpr uint64_t MIN_BODY_BYTES_PER_WINDOW = 30 * 1024;
// Bodies nobody reads are discarded up to this size for the connection to
// carry another request; a larger one closes it.
constexpr uint64_t MAX_DISCARDED_BODY = 1024 * 1024;
// A response the client takes nothing of for this long is given up.
constexpr int WRITE_TIMEOUT_SECONDS = 120;
// Pauses allowed while a socket shows only an exception (about as long as
// one write wait).
constexpr int MAX_EXCEPTION_PAUSES = 120;

int pull_data(FILE *fp, socket_handle sock, void *ssl, char *buf, int len) {
    if (ssl != nullptr) {
        return tls_read(ssl, sock, buf, len, wall_clock_seconds() + READ_TIMEOUT_SECONDS);
    }
    if (fp != nullptr) {
        size_t n = fread(buf, 1, static_cast<size_t>(len), fp);
        return n == 0 && ferror(fp) ? -1 : static_cast<int>(n);
    }
    return net_recv_wait(sock, buf, len, READ_TIMEOUT_SECONDS);
}

int64_t push_data(FILE *fp, socket_handle sock, void *ssl, const char *buf, int64_t len) {
    int64_t sent = 0;
    int exception_pauses = 0;
    while (sent < len) {
        int64_t rest = len - sent;
        int chunk = rest > INT_MAX ? INT_MAX : static_cast<int>(rest);
        int n;
        if (ssl != nullptr) {
            n = tls_write(ssl, sock, buf + sent, chunk, WRITE_TIMEOUT_SECONDS);
        } else if (fp != nullptr) {
            n = static_cast<int>(fwrite(buf + sent, 1, static_cast<size_t>(chunk), fp));
            if (ferror(fp)) {
                n = -1;
            }
        } else {
            // Most sends find room at once: wait only when the socket is full.
            n = net_send_nowait(sock, buf + sent, chunk);
            if (n == NET_WOULD_BLOCK) {
                int state = net_wait_writable(sock, WRITE_TIMEOUT_SECONDS);
                if (state < 0) {
                    break;
                }
                if (state == 0) {
                    if (++exception_pauses > MAX_EXCEPTION_PAUSES) {
                        break;
                    }
                    sleep_milliseconds(1000);
                }
                continue;
            }
        }
        // A step that moved nothing would never finish.
        if (n <= 0) {
            break;
        }
        sent += n;
    }
    return sent;
}

int websvr_write(websvr_connection *conn, const void *data, int64_t length) {
    int64_t sent =
        push_data(nullptr, conn->client.sock, conn->ssl, static_cast<const char *>(data), length);
    if (sent < length) conn->write_failed = 1;
    return static_cast<int>(sent);
}

int websvr_printf(websvr_connection *conn, const char *fmt, ...) {
    char buf[PRINTF_BUFFER_SIZE];
    va_list ap;
    va_start(ap, fmt);
    int len = safe_vsnprintf(conn, buf, sizeof buf, fmt, ap);
    va_end(ap);
    return websvr_write(conn, buf, len);
}

// A status-code handler: a callback entry without a pattern for this status
// (or for every status, code 0).
static const uri_callback *find_status_handler(websvr_context *ctx, int status) {
    const uri_callback *found = nullptr;
    lock_acquire(&ctx->callback_lock);
    for (int i = 0; i < ctx->num_callbacks && found == nullptr; i++) {
        const uri_callback *cb = &ctx->callbacks[i];
        if (cb->uri_pattern == nullptr && (cb->status_code == 0 || cb->status_code == status)) {
            found = cb;
        }
    }
    lock_release(&ctx->callback_lock);
    return found;
}

void send_http_error(websvr_connection *conn, int status, const char *reason, const char *fmt,
                     ...) {
    conn->request_info.status_code = status;
    const uri_callback *handler = find_status_handler(conn->ctx, status);
    if (handler != nullptr) {
        handler->handler(conn, &conn->request_info, handler->user_data);
        return;
    }

    char body[ERROR_BODY_SIZE];
    int len = 0;
    body[0] = '\0';
    if (status >= 200 && status != 204 && status != 304) {
        len = safe_snprintf(conn, body, sizeof body, "Error %d: %s\n", status, reason);
        log_server_error(conn, "%s", body);
        va_list ap;
        va_start(ap, fmt);
        len += safe_vsnprintf(conn, body + len, sizeof body - static_cast<size_t>(len), fmt, ap);
        va_end(ap);
        conn->num_bytes_sent = static_cast<uint64_t>(len);
    }
    websvr_printf(conn,
                  "HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
                  "Connection: %s\r\n\r\n%s",
                  status, reason, len, connection_token(conn, static_cast<uint64_t>(len)), body);
}

const char *websvr_get_header(const websvr_request_info *info, const char *name) {
    for (int i = 0; i < info->num_headers; i++) {
        if (compare_nocase(name, info->http_headers[i].name) == 0) {
            return info->http_headers[i].value;
        }
    }
    return nullptr;
}

uint64_t get_content_length(const websvr_connection *conn) {
    const char *text = websvr_get_header(&conn->request_info, "Content-Length");
    if (text == nullptr) {
        return UINT64_MAX;
    }
    // A value that is no plain number was refused with the request already.
    uint64_t value = 0;
    return parse_content_length(text, &value) ? value : UINT64_MAX;
}

static bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return (c | 0x20) - 'a' + 10;
}

int url_decode(const char *src, int src_len, char *dst, int dst_len, int is_form_url_encoded) {
    if (dst_len <= 0) {
        return 0;
    }
    int i = 0, j = 0;
    for (; i < src_len && j < dst_len - 1; i++, j++) {
        // "::$" opens an alternate data stream on NTFS: drop it and the rest.
        if (i >= 3 && src_len > 1 && i + 2 < src_len && src[i] == ':' && src[i + 1] == ':' &&
            src[i + 2] == '$') {
            break;
        }
        if (src[i] == '%' && i + 2 < src_len && is_hex_digit(src[i + 1]) &&
            is_hex_digit(src[i + 2])) {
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
    for (const char *p = buf; p + name_len < end; p++) {
        if ((p == buf || p[-1] == '&') && p[name_len] == '=' &&
            compare_nocase_n(name, p, name_len) == 0) {
            p += name_len + 1;
            const char *stop =
                static_cast<const char *>(memchr(p, '&', static_cast<size_t>(end - p)));
            if (stop == nullptr) {
                stop = end;
            }
            int value_len = static_cast<int>(stop - p);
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
    if (from_body != nullptr) {
        free(from_query);
        return from_body;
    }
    return from_query;
}

// Appends n bytes to the heap copy of the body; false when memory ran out.
static bool append_to_body(websvr_connection *conn, const char *data, int n) {
    websvr_request_info *ri = &conn->request_info;
    size_t new_len = static_cast<size_t>(ri->post_data_len) + static_cast<size_t>(n);
    char *grown = static_cast<char *>(realloc(ri->post_data, new_len > 0 ? new_len : 1));
    if (grown == nullptr) {
        return false;
    }
    memcpy(grown + ri->post_data_len, data, static_cast<size_t>(n));
    ri->post_data = grown;
    return true;
}

// Counts body bytes per window; false once a window ended with too few.
struct body_pace {
    int64_t window_start;
    uint64_t at_window_start;
};

static bool body_pace_ok(body_pace *pace, uint64_t total) {
    int64_t now = wall_clock_seconds();
    if (now - pace->window_start < BODY_RATE_WINDOW_SECONDS) return true;
    bool ok = total - pace->at_window_start >= MIN_BODY_BYTES_PER_WINDOW;
    pace->window_start = now;
    pace->at_window_start = total;
    return ok;
}

// One read of body bytes, waiting until deadline (wall-clock seconds).
static int pull_body(websvr_connection *conn, int64_t deadline, char *buf, int len) {
    int64_t now = wall_clock_seconds();
    int64_t wait = deadline - now < 1 ? 1 : deadline - now;
    if (conn->ssl != nullptr) return tls_read(conn->ssl, conn->client.sock, buf, len, now + wait);
    return net_recv_wait(conn->client.sock, buf, len, static_cast<int>(wait));
}

// Reads count body bytes: each chunk goes to sink (when given); 0 when all
// arrived in time and at pace, -1 otherwise. A read waits at most until the
// per-read time-out or the end of the pace window, whichever is first.
static int receive_body(websvr_connection *conn, uint64_t count, uint64_t already,
                        bool (*sink)(websvr_connection *, FILE *, const char *, int), FILE *fp) {
    int64_t last_data = wall_clock_seconds();
    body_pace pace = {last_data, already};
    uint64_t total = already;
    uint64_t end = already + count;
    while (total < end) {
        char chunk[BODY_CHUNK_SIZE];
        uint64_t want = end - total;
        int64_t window_end = pace.window_start + BODY_RATE_WINDOW_SECONDS;
        int64_t read_end = last_data + READ_TIMEOUT_SECONDS;
        int n = pull_body(conn, window_end < read_end ? window_end : read_end, chunk,
                          want < BODY_CHUNK_SIZE ? static_cast<int>(want) : BODY_CHUNK_SIZE);
        int64_t now = wall_clock_seconds();
        if (n > 0) {
            if (sink != nullptr && !sink(conn, fp, chunk, n)) return -1;
            total += static_cast<uint64_t>(n);
            last_data = now;
            conn->request_info.post_data_len =
                total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
        } else if (now - last_data >= READ_TIMEOUT_SECONDS || now < window_end) {
            return -1; // the end, an error, or nothing for the whole time-out
        }
        if (total < end && !body_pace_ok(&pace, total)) return -1;
    }
    return 0;
}

int skip_request_body(websvr_connection *conn, uint64_t count) {
    if (count > MAX_DISCARDED_BODY) return -1;
    int32_t kept = conn->request_info.post_data_len;
    int result = receive_body(conn, count, 0, nullptr, nullptr);
    conn->request_info.post_data_len = kept;
    return result;
}

static bool store_body_chunk(websvr_connection *conn, FILE *fp, const char *data, int n) {
    if (fp != nullptr) return push_data(fp, INVALID_SOCKET_HANDLE, nullptr, data, n) == n;
    return append_to_body(conn, data, n);
}

static int read_body(websvr_connection *conn, FILE *fp, uint64_t content_length) {
    websvr_request_info *ri = &conn->request_info;
    int64_t held = ri->post_data_len;
    if (fp != nullptr) {
        if (push_data(fp, INVALID_SOCKET_HANDLE, nullptr, ri->post_data, held) != held) {
            return 0;
        }
    } else {
        // The body is kept in memory with an int length: refuse more.
        if (content_length > INT32_MAX) {
            return 0;
        }
        char *copy = static_cast<char *>(malloc(held > 0 ? static_cast<size_t>(held) : 1));
        if (copy == nullptr) {
            return 0;
        }
        memcpy(copy, ri->post_data, static_cast<size_t>(held));
        ri->post_data = copy;
        conn->free_post_data = 1;
    }
    uint64_t total = static_cast<uint64_t>(held);
    return receive_body(conn, content_length - total, total, store_body_chunk, fp) == 0 ? 1 : 0;
}

int handle_request_body(websvr_connection *conn, FILE *fp) {
    websvr_request_info *ri = &conn->request_info;
    uint64_t content_length = get_content_length(conn);
    if (content_length == UINT64_MAX) {
        // Where the body ends is unknown: the connection cannot go on.
        conn->keep_open = 0;
        send_http_error(conn, 411, "Length Required", "%s", "");
        return 0;
    }
    const char *expect = websvr_get_header(ri, "Expect");
    if (expect != nullptr) {
        if (compare_nocase(expect, "100-continue") != 0) {
            conn->keep_open = 0;
            send_http_error(conn, 417, "Expectation Failed", "%s", "");
            return 0;
        }
        websvr_printf(conn, "%s", "HTTP/1.1 100 Continue\r\n\r\n");
    }

    int ok;
    if (static_cast<uint64_t>(ri->post_data_len) < content_length) {
        ok = read_body(conn, fp, content_length);
    } else {
        ri->post_data_len = static_cast<int32_t>(content_length);
        ok = fp == nullptr || push_data(fp, INVALID_SOCKET_HANDLE, nullptr, ri->post_data,
                                        static_cast<int64_t>(content_length)) ==
                                  static_cast<int64_t>(content_length);
    }
    conn->body_state = ok ? 1 : -1;
    if (!ok) {
        conn->keep_open = 0;
        send_http_error(conn, 577, "Internal Server Error", "%s", "Error handling body data");
    }
    return ok;
}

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

static void reset_connection(websvr_connection *conn) {
    websvr_request_info *ri = &conn->request_info;
    free(ri->remote_user);
    if (conn->free_post_data) {
        free(ri->post_data);
    }
    conn->free_post_data = 0;
    conn->num_bytes_sent = 0;
    conn->head_len = 0;
    conn->keep_open = 0;
    conn->length_promised = 0;
    conn->promised_bytes = 0;
    conn->body_state = 0;
    conn->write_failed = 0;
    conn->body_length = 0;
    memset(ri, 0, sizeof *ri);
}

void serve_one_request(websvr_connection *conn) {
    websvr_request_info *ri = &conn->request_info;
    reset_connection(conn);

    // The loop queues a connection only with a complete head in its buffer.
    char *buf = conn->held->buf;
    int nread = conn->held->buffered;
    int request_len = buf != nullptr ? get_request_len(buf, nread) : 0;
    if (request_len <= 0) {
        return;
    }
    conn->head_len = request_len;
    buf[request_len - 1] = '\0';

    if (!parse_http_request(buf, ri)) {
        send_http_error(conn, 400, "Bad Request", "Can not parse request: [%.*s]", nread, buf);
        return;
    }
    ri->remote_port = net_to_host16(conn->client.rsa.sin.port);
    ri->remote_ip = net_to_host32(conn->client.rsa.sin.addr);
    if (ri->http_version_major != 1 || ri->http_version_minor > 1) {
        send_http_error(conn, 505, "HTTP version not supported", "%s", "Weird HTTP version");
        log_access(conn);
        return;
    }
    if (!check_request_framing(conn)) {
        log_access(conn);
        return;
    }
    uint64_t content_length = get_content_length(conn);
    conn->body_length = content_length == UINT64_MAX ? 0 : content_length;
    decide_keep_open(conn);
    ri->post_data = buf + request_len;
    // Bytes past the body belong to the next request.
    int leftover = nread - request_len;
    ri->post_data_len = conn->keep_open && static_cast<uint64_t>(leftover) > conn->body_length
                            ? static_cast<int32_t>(conn->body_length)
                            : leftover;
    conn->birth_time = wall_clock_seconds();
    handle_request(conn);
    log_access(conn);
}
