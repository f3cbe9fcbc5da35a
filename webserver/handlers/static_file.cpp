// static_file - whole-file responses, MIME types and conditional GET
// (RFC 9110 section 13: If-None-Match, then If-Modified-Since).
#include "webserver/handlers/static_file.h"

#include <cinttypes>
#include <cstring>
#include <string_view>

#include "platform/errors.h"
#include "platform/strings.h"
#include "webserver/config/config.h"
#include "webserver/core/format.h"
#include "webserver/core/http_date.h"
#include "webserver/config/option_table.h"
#include "webserver/handlers/ranges.h"
#include "webserver/handlers/small_files.h"
#include "webserver/http/persistence.h"
#include "webserver/core/log.h"
#include "webserver/http/response.h"

struct mime_row {
    std::string_view extension; // lengths known at compile time: no strlen per row
    std::string_view type;
};

static const mime_row builtin_mime_types[] = {
    {".html", "text/html"},
    {".htm", "text/html"},
    {".shtm", "text/html"},
    {".shtml", "text/html"},
    {".css", "text/css"},
    {".js", "application/x-javascript"},
    {".ico", "image/x-icon"},
    {".gif", "image/gif"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".torrent", "application/x-bittorrent"},
    {".wav", "audio/x-wav"},
    {".mp3", "audio/x-mp3"},
    {".mid", "audio/mid"},
    {".m3u", "audio/x-mpegurl"},
    {".ram", "audio/x-pn-realaudio"},
    {".ra", "audio/x-pn-realaudio"},
    {".doc", "application/msword"},
    {".exe", "application/octet-stream"},
    {".zip", "application/x-zip-compressed"},
    {".xls", "application/excel"},
    {".tgz", "application/x-tar-gz"},
    {".tar", "application/x-tar"},
    {".gz", "application/x-gunzip"},
    {".arj", "application/x-arj-compressed"},
    {".rar", "application/x-arj-compressed"},
    {".rtf", "application/rtf"},
    {".pdf", "application/pdf"},
    {".swf", "application/x-shockwave-flash"},
    {".mpg", "video/mpeg"},
    {".mpeg", "video/mpeg"},
    {".asf", "video/x-ms-asf"},
    {".avi", "video/x-msvideo"},
    {".bmp", "image/bmp"},
};

static const char default_mime_type[] = "text/plain";

void get_mime_type(const config *cfg, const char *path, vec *type) {
    size_t path_len = strlen(path);

    const config_list *list = &cfg->mime_types;
    for (int32_t i = 0; i < list->count; i++) {
        vec ext = list->items[i].key;
        if (ext.len <= path_len &&
            compare_nocase_n(path + path_len - ext.len, ext.ptr, ext.len) == 0) {
            *type = list->items[i].value;
            return;
        }
    }

    // Each built-in extension holds one dot: only the name's last one can
    // start it. The table is in lower case: the name's extension is made so
    // once, then compared as bytes.
    const char *dot = strrchr(path, '.');
    const size_t ext_len = dot != nullptr ? path_len - static_cast<size_t>(dot - path) : 0;
    char lower[8];
    if (ext_len > 0 && ext_len <= sizeof lower && dot != path) {
        for (size_t i = 0; i < ext_len; i++)
            lower[i] = static_cast<char>(lowercase_char(dot + i));
        const std::string_view ext(lower, ext_len);
        for (const mime_row &row : builtin_mime_types) {
            if (row.extension == ext) {
                type->ptr = row.type.data();
                type->len = row.type.size();
                return;
            }
        }
    }
    type->ptr = default_mime_type;
    type->len = sizeof(default_mime_type) - 1;
}

// The file's entity tag without its quotes: modification time and size.
static void format_etag(const file_info *st, char *buf, size_t size) {
    text_builder etag = text_in(buf, size);
    append_hex(&etag, static_cast<uint32_t>(st->modification_time));
    append_text(&etag, ".");
    append_hex(&etag, static_cast<uint32_t>(st->size));
}

// Whether an If-None-Match value names the tag: "*", or a list of entity
// tags compared weakly (a "W/" prefix aside, RFC 9110 section 8.8.3.2).
// Members that are no quoted tag are passed over.
bool etag_list_matches(const char *list, const char *etag) {
    const char *p = list;
    while (*p == ' ' || *p == '\t')
        p++;
    if (p[0] == '*') {
        const char *rest = p + 1;
        while (*rest == ' ' || *rest == '\t')
            rest++;
        if (*rest == '\0') return true;
    }
    const size_t etag_len = strlen(etag);
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == ',')
            p++;
        if (*p == '\0') return false;
        if (p[0] == 'W' && p[1] == '/') p += 2;
        if (*p == '"') {
            const char *tag = p + 1;
            const char *close = strchr(tag, '"');
            if (close == nullptr) return false;
            if (static_cast<size_t>(close - tag) == etag_len && memcmp(tag, etag, etag_len) == 0)
                return true;
            p = close + 1;
        }
        while (*p != '\0' && *p != ',')
            p++;
    }
}

// If-None-Match decides where it is sent, and then If-Modified-Since is not
// looked at (RFC 9110 section 13.2.2): a file put back with an older time
// but other contents does not pass for the one a cache holds. Otherwise not
// modified since a time at or after the file's (section 13.1.3): a client
// sends back the Last-Modified value it got, which is that very time.
bool is_not_modified(const websvr_connection *conn, const file_info *st) {
    const websvr_request_info *ri = &conn->request_info;
    const char *inm = websvr_get_header(ri, "If-None-Match");
    if (inm != nullptr) {
        // Other methods are not answered from a cache.
        const char *method = ri->request_method != nullptr ? ri->request_method : "";
        if (strcmp(method, "GET") != 0 && strcmp(method, "HEAD") != 0) return false;
        char etag[HEAD_TEXT_SIZE];
        format_etag(st, etag, sizeof etag);
        return etag_list_matches(inm, etag);
    }
    const char *ims = websvr_get_header(ri, "If-Modified-Since");
    return ims != nullptr && parse_http_date(ims) >= st->modification_time;
}

void send_not_modified(websvr_connection *conn, const file_info *st) {
    conn->request_info.status_code = 304;
    file_head_texts texts;
    format_file_head_texts(st, &texts);
    // The validators a cache refreshes its copy with; no body, and nothing
    // about one.
    websvr_printf(conn,
                  "HTTP/1.1 304 Not Modified\r\nDate: %s\r\nLast-Modified: %s\r\n"
                  "Etag: \"%s\"\r\nConnection: %s\r\n\r\n",
                  texts.date, texts.last_modified, texts.etag, connection_token(conn, 0));
}

void send_file_data(websvr_connection *conn, FILE *fp, uint64_t length) {
    char buf[FILE_COPY_BUFFER_SIZE];
    while (length > 0) {
        size_t want = length < sizeof(buf) ? static_cast<size_t>(length) : sizeof(buf);
        size_t got = fread(buf, 1, want, fp);
        if (got == 0) break;
        int sent = websvr_write(conn, buf, static_cast<int64_t>(got));
        if (sent <= 0) break;
        conn->num_bytes_sent += static_cast<uint64_t>(sent);
        if (static_cast<size_t>(sent) < got) break;
        length -= static_cast<uint64_t>(sent);
    }
}

constexpr size_t HEAD_BUFFER_SIZE = 8192;

void format_file_head_texts(const file_info *st, file_head_texts *texts) {
    format_http_date_now(texts->date, sizeof(texts->date));
    // The same few files are asked for again and again.
    static thread_local int64_t cached_time = INT64_MIN;
    static thread_local char cached_text[HEAD_TEXT_SIZE];
    if (st->modification_time != cached_time) {
        format_http_date(cached_text, sizeof(cached_text), st->modification_time);
        cached_time = st->modification_time;
    }
    memcpy(texts->last_modified, cached_text, sizeof(cached_text));
    format_etag(st, texts->etag, sizeof(texts->etag));
}

// The head of a file response, as send_file_part's format would write it;
// 0 when it does not fit.
static int build_file_head(char *buf, size_t size, int status, const file_head_texts *texts,
                           const vec *type, uint64_t length, const char *connection,
                           const char *content_range) {
    text_builder t = text_in(buf, size);
    append_text(&t, "HTTP/1.1 ");
    append_decimal(&t, static_cast<uint64_t>(status));
    append_text(&t, status == 206 ? " Partial Content\r\nDate: " : " OK\r\nDate: ");
    append_text(&t, texts->date);
    append_text(&t, "\r\nLast-Modified: ");
    append_text(&t, texts->last_modified);
    append_text(&t, "\r\nEtag: \"");
    append_text(&t, texts->etag);
    append_text(&t, "\"\r\nContent-Type: ");
    append_bytes(&t, type->ptr, type->len);
    append_text(&t, "\r\nContent-Length: ");
    append_decimal(&t, length);
    append_text(&t, "\r\nConnection: ");
    append_text(&t, connection);
    append_text(&t, "\r\nAccept-Ranges: bytes\r\n");
    append_text(&t, content_range);
    append_text(&t, "\r\n");
    return t.overflowed ? 0 : static_cast<int>(t.len);
}

void send_file_part(websvr_connection *conn, file_descriptor fd, const file_info *st,
                    const vec *type, uint64_t offset, uint64_t length, const char *content_range,
                    const char *bytes) {
    websvr_request_info *info = &conn->request_info;
    const bool partial = content_range[0] != '\0';
    info->status_code = partial ? 206 : 200;
    file_head_texts texts;
    format_file_head_texts(st, &texts);
    const bool with_body = strcmp(info->request_method, "HEAD") != 0;
    // A small body goes out with its head in one write.
    char buf[HEAD_BUFFER_SIZE + FILE_COPY_BUFFER_SIZE];
    const char *connection = connection_token(conn, with_body ? length : 0);
    int head_len = build_file_head(buf, HEAD_BUFFER_SIZE, info->status_code, &texts, type, length,
                                   connection, content_range);
    if (head_len == 0) {
        // Too long for the buffer: cut and logged as every formatted write.
        head_len = safe_snprintf(
            conn, buf, HEAD_BUFFER_SIZE,
            "HTTP/1.1 %d %s\r\nDate: %s\r\nLast-Modified: %s\r\nEtag: \"%s\"\r\n"
            "Content-Type: %.*s\r\nContent-Length: %" PRIu64 "\r\nConnection: %s\r\n"
            "Accept-Ranges: bytes\r\n%s\r\n",
            info->status_code, partial ? "Partial Content" : "OK", texts.date, texts.last_modified,
            texts.etag, static_cast<int>(type->len), type->ptr, length, connection, content_range);
    }
    if (with_body && bytes != nullptr) {
        websvr_write(conn, buf, head_len);
        int written = websvr_write(conn, bytes + offset, static_cast<int64_t>(length));
        if (written > 0) conn->num_bytes_sent += static_cast<uint64_t>(written);
    } else if (with_body && length <= FILE_COPY_BUFFER_SIZE) {
        int64_t got = file_read_at(fd, buf + head_len, static_cast<size_t>(length),
                                   static_cast<int64_t>(offset));
        if (got < 0) got = 0;
        int written = websvr_write(conn, buf, head_len + got);
        if (written > head_len) conn->num_bytes_sent += static_cast<uint64_t>(written - head_len);
    } else {
        websvr_write(conn, buf, head_len);
        if (with_body) send_file_body(conn, fd, offset, length);
    }
}

// The whole of a file whose bytes are at hand, head and body in one write.
static void send_file_bytes(websvr_connection *conn, const file_info *st, const vec *type,
                            const char *bytes) {
    websvr_request_info *info = &conn->request_info;
    info->status_code = 200;
    file_head_texts texts;
    format_file_head_texts(st, &texts);
    const bool with_body = strcmp(info->request_method, "HEAD") != 0;
    const uint64_t length = with_body ? st->size : 0;
    char buf[HEAD_BUFFER_SIZE + SMALL_FILE_MAX];
    int head_len = build_file_head(buf, HEAD_BUFFER_SIZE, 200, &texts, type, st->size,
                                   connection_token(conn, length), "");
    if (head_len == 0) {
        // A head too long for the buffer takes the way that cuts and logs it.
        send_file_part(conn, INVALID_FILE_DESCRIPTOR, st, type, 0, st->size, "", bytes);
        return;
    }
    memcpy(buf + head_len, bytes, static_cast<size_t>(length));
    int written = websvr_write(conn, buf, head_len + static_cast<int64_t>(length));
    if (written > head_len) conn->num_bytes_sent += static_cast<uint64_t>(written - head_len);
}

void send_file(websvr_connection *conn, const char *path, const file_info *st,
               file_descriptor opened, const char *bytes) {
    websvr_request_info *info = &conn->request_info;
    vec type;
    get_mime_type(conn->cfg, path, &type);
    info->status_code = 200;
    const char *range = websvr_get_header(info, "Range");
    if (bytes != nullptr && st->size <= SMALL_FILE_MAX && range == nullptr) {
        send_file_bytes(conn, st, &type, bytes);
        return;
    }

    // A descriptor, not a stream: the body goes by sendfile or by position.
    file_descriptor fd = opened != INVALID_FILE_DESCRIPTOR ? opened : file_open_read(path);
    if (fd == INVALID_FILE_DESCRIPTOR) {
        // The error line of the answer names only the status: say why here.
        const char *why = system_error_text(last_system_error());
        log_server_error(conn, "%s: cannot open %s: %s", "send_file", path, why);
        send_http_error(conn, 500, "Internal Server Error", "fopen(%s): %s", path, why);
        return;
    }

    // With If-Range the validator is not checked: the whole file answers.
    const char *units = range ? strstr(range, "bytes=") : nullptr;
    if (websvr_get_header(info, "If-Range") != nullptr || units == nullptr ||
        !send_byte_ranges(conn, fd, units + 6, st, &type)) {
        send_file_part(conn, fd, st, &type, 0, st->size, "", nullptr);
    }
    if (fd != opened) file_close_descriptor(fd);
}
