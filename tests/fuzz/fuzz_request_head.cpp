// fuzz_request_head - a request as a client sends it: the head's end, the
// request line and field lines, Content-Length and form variables; and what
// the request puts into the logs is one line per event. The parser never
// takes more bytes than it was given, agrees with the end the connection
// loop finds, and a head it accepts, written out again, parses to the same
// fields.
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "webserver/http/request_head.h"
#include "webserver/core/log.h"
#include "webserver/http/request_framing.h"
#include "webserver/http/form_vars.h"

namespace {

// A body the server would read has a plainly stated length, no coding,
// and the request at most one Host.
void check_framing(websvr_connection *conn) {
    const websvr_request_info *ri = &conn->request_info;
    if (check_request_framing(conn) != 0) return;
    bool have_length = false;
    int hosts = 0;
    for (int i = 0; i < ri->num_headers; i++) {
        const websvr_header *h = &ri->http_headers[i];
        if (compare_nocase(h->name, "Content-Length") == 0) have_length = true;
        if (compare_nocase(h->name, "Host") == 0) hosts++;
        FUZZ_CHECK(compare_nocase(h->name, "Transfer-Encoding") != 0);
    }
    FUZZ_CHECK(hosts <= 1);
    uint64_t length = get_content_length(conn);
    FUZZ_CHECK(have_length ? length <= INT64_MAX : length == UINT64_MAX);
}

// The accepted head written out in plain form parses to the same fields.
void check_reserialised(const websvr_request_info *ri) {
    std::string text = std::string(ri->request_method) + " " + ri->uri + " HTTP/" +
                       std::to_string(ri->http_version_major) + "." +
                       std::to_string(ri->http_version_minor) + "\r\n";
    for (int i = 0; i < ri->num_headers; i++) {
        text += std::string(ri->http_headers[i].name) + ": " + ri->http_headers[i].value + "\r\n";
    }
    text += "\r\n";
    websvr_request_info again{};
    int len = 0;
    FUZZ_CHECK(parse_request_head(&text[0], static_cast<int>(text.size()), &again, &len) ==
               HEAD_COMPLETE);
    FUZZ_CHECK(len == static_cast<int>(text.size()));
    FUZZ_CHECK(strcmp(again.request_method, ri->request_method) == 0);
    FUZZ_CHECK(strcmp(again.uri, ri->uri) == 0);
    FUZZ_CHECK(again.http_version_major == ri->http_version_major &&
               again.http_version_minor == ri->http_version_minor);
    FUZZ_CHECK(again.num_headers == ri->num_headers);
    for (int i = 0; i < ri->num_headers; i++) {
        FUZZ_CHECK(strcmp(again.http_headers[i].name, ri->http_headers[i].name) == 0);
        FUZZ_CHECK(strcmp(again.http_headers[i].value, ri->http_headers[i].value) == 0);
    }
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
    // The connection's buffer holds at most MAX_REQUEST_SIZE bytes; on the
    // heap and of exactly the size given, so that a read past it is seen.
    int nread = size < MAX_REQUEST_SIZE ? static_cast<int>(size) : MAX_REQUEST_SIZE;
    char *buf = static_cast<char *>(malloc(nread > 0 ? static_cast<size_t>(nread) : 1));
    memcpy(buf, data, static_cast<size_t>(nread));
    int end = request_head_end(buf, nread);

    websvr_connection conn;
    fuzz::init_connection(&conn);
    websvr_request_info *ri = &conn.request_info;
    int request_len = -1;
    head_verdict verdict = parse_request_head(buf, nread, ri, &request_len);
    FUZZ_CHECK(verdict != HEAD_COMPLETE || end == request_len);
    FUZZ_CHECK(verdict != HEAD_COMPLETE || (request_len > 0 && request_len <= nread));
    FUZZ_CHECK(end >= 0 || verdict == HEAD_BAD || verdict == HEAD_TOO_LARGE);
    FUZZ_CHECK(end == 0 || verdict != HEAD_INCOMPLETE);
    FUZZ_CHECK(verdict != HEAD_INCOMPLETE || nread < MAX_REQUEST_SIZE);
    if (verdict == HEAD_COMPLETE) {
        FUZZ_CHECK(ri->num_headers >= 0 && ri->num_headers <= MAX_HTTP_HEADERS);
        for (int i = 0; i < ri->num_headers; i++) {
            FUZZ_CHECK(ri->http_headers[i].name >= buf && ri->http_headers[i].name < buf + nread);
            FUZZ_CHECK(ri->http_headers[i].value >= buf &&
                       ri->http_headers[i].value < buf + nread);
        }
        check_reserialised(ri);
        check_framing(&conn);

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
    free(conn.request_info.remote_user);
    free(buf);
    return 0;
}
