// fuzz_request_head - a request as a client sends it: reading the head,
// its length, the request line and headers, Content-Length and form variables.
#include <cstdio>

#include "fuzz_support.h"
#include "webserver/connection_io.h"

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
            uint64_t length = get_content_length(&conn);
            (void)length;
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
        }
    }
    free(conn.request_info.remote_user);
    free(buf);
    return 0;
}
