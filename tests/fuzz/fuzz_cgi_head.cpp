// fuzz_cgi_head - what a CGI program writes: its header block (Status and
// the rest) becomes the response head, whatever follows is the body.
#include "fuzz_support.h"
#include "webserver/handlers/cgi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::string output = fuzz::text(data, size);
    FILE *fp = fmemopen(&output[0], size, "rb");
    if (fp == nullptr) return 0;
    websvr_connection conn;
    fuzz::init_connection(&conn);
    static char method[] = "GET";
    static char uri[] = "/cgi-bin/x.cgi";
    conn.request_info.request_method = method;
    conn.request_info.uri = uri;
    send_cgi_response(&conn, fp);
    fclose(fp);
    return 0;
}
