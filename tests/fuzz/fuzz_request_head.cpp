// fuzz_request_head - a request as a client sends it: reading the head,
// its length, the request line and headers, Content-Length and form
// variables; and what the request puts into the logs is one line per event.
#include <cstdio>

#include "fuzz_support.h"
#include "webserver/http/request_head.h"
#include "webserver/core/log.h"
#include "webserver/http/request_framing.h"
#include "webserver/http/form_vars.h"

namespace {

// Digits only, blanks around them aside.
bool is_plain_number(const char *text) {
    while (*text == ' ' || *text == '\t')
        text++;
    const char *digits = text;
    while (*text >= '0' && *text <= '9')
        text++;
    bool any = text > digits;
    while (*text == ' ' || *text == '\t')
        text++;
    return any && *text == '\0';
}

// A body the server would read has a plainly stated length, and no coding.
void check_framing(websvr_connection *conn) {
    const websvr_request_info *ri = &conn->request_info;
    if (check_request_framing(conn) != 0) return;
    bool have_length = false;
    for (int i = 0; i < ri->num_headers; i++) {
        const websvr_header *h = &ri->http_headers[i];
        if (compare_nocase(h->name, "Content-Length") == 0) {
            FUZZ_CHECK(is_plain_number(h->value));
            have_length = true;
        }
        if (compare_nocase(h->name, "Transfer-Encoding") == 0) {
            FUZZ_CHECK(strstr(h->value, "identity") != nullptr);
        }
    }
    uint64_t length = get_content_length(conn);
    FUZZ_CHECK(have_length ? length <= INT64_MAX : length == UINT64_MAX);
}

// The text ends in its only line end and holds no other control byte.
bool is_one_line(const char *text, size_t len) {
    if (len == 0 || text[len - 1] != '\n') return false;
    for (size_t i = 0; i + 1 < len; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

// The access line and an error line of the request, each checked.
void check_log_lines(websvr_connection *conn) {
    char *text = nullptr;
    size_t len = 0;
    FILE *log = open_memstream(&text, &len);
    if (log == nullptr) return;
    conn->ctx->access_log = log;
    log_access(conn);
    conn->ctx->access_log = nullptr;
    fclose(log);
    FUZZ_CHECK(is_one_line(text, len));
    free(text);

    text = nullptr;
    len = 0;
    log = open_memstream(&text, &len);
    if (log == nullptr) return;
    FILE *error_log = conn->ctx->error_log;
    conn->ctx->error_log = log;
    write_error_line(conn, &conn->request_info, "Error 404: Not Found");
    conn->ctx->error_log = error_log;
    fclose(log);
    FUZZ_CHECK(is_one_line(text, len));
    free(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input = fuzz::text(data, size);
    // fmemopen refuses an empty buffer: an empty request reads nothing.
    FILE *fp = size > 0 ? fmemopen(&input[0], size, "rb") : nullptr;
    if (fp == nullptr) return 0;

    websvr_connection conn;
    fuzz::init_connection(&conn);
    // Heap, so that a read past the request buffer is seen.
    char *buf = static_cast<char *>(malloc(MAX_REQUEST_SIZE));
    int nread = 0;
    int request_len =
        read_request(fp, INVALID_SOCKET_HANDLE, nullptr, buf, MAX_REQUEST_SIZE, &nread);
    fclose(fp);
    FUZZ_CHECK(nread >= 0 && nread <= MAX_REQUEST_SIZE);
    FUZZ_CHECK(request_len <= nread);
    if (request_len > 0) {
        buf[request_len - 1] = '\0';
        websvr_request_info *ri = &conn.request_info;
        if (parse_http_request(buf, ri)) {
            FUZZ_CHECK(ri->num_headers >= 0 && ri->num_headers <= MAX_HTTP_HEADERS);
            for (int i = 0; i < ri->num_headers; i++) {
                FUZZ_CHECK(ri->http_headers[i].name >= buf &&
                           ri->http_headers[i].name < buf + nread);
            }
            check_framing(&conn);
            websvr_get_header(ri, "Host");

            char *query = strchr(ri->uri, '?');
            if (query != nullptr) {
                *query = '\0';
                ri->query_string = query + 1;
            }
            ri->post_data = buf + request_len;
            ri->post_data_len = nread - request_len;
            for (const char *name : {"o", "v", ""}) {
                free(websvr_get_var(&conn, name));
            }
            int uri_len = static_cast<int>(strlen(ri->uri));
            url_decode(ri->uri, uri_len, ri->uri, uri_len + 1, 0);
            check_log_lines(&conn);
        }
    }
    free(conn.request_info.remote_user);
    free(buf);
    return 0;
}
