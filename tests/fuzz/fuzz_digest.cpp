// fuzz_digest - the Digest Authorization header: parsing, and the check
// against a password file. A header is only accepted for the request it was
// computed for.
#include "fuzz_support.h"
#include "webserver/access/auth.h"
#include "webserver/access/digest_nonce.h"
#include "webserver/access/md5.h"

namespace {
const char REALM[] = "realm";
// user:realm:md5("user:realm:secret") and a line of a second user.
const char PASSWORDS[] = "user:realm:fb6cb9e166c6c764ff2bdea12175a8aa\n"
                         "other:realm:00000000000000000000000000000000\n";
} // namespace

// The input: "METHOD URI" on the first line, the header value after it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input = fuzz::text(data, size);
    size_t line_end = input.find('\n');
    if (line_end == std::string::npos) return 0;
    std::string line = input.substr(0, line_end);
    size_t blank = line.find(' ');
    if (blank == std::string::npos) return 0;
    std::string method = line.substr(0, blank);
    std::string uri = line.substr(blank + 1);
    std::string header = input.substr(line_end + 1);

    websvr_context *ctx = fuzz::context();
    fuzz::set_option(ctx, OPT_AUTH_REALM, REALM);
    websvr_connection conn;
    fuzz::init_connection(&conn);
    websvr_request_info *ri = &conn.request_info;
    ri->request_method = &method[0];
    ri->uri = &uri[0];
    conn.request_target = uri.c_str(); // as sent: the dispatcher sets it so
    ri->num_headers = 1;
    ri->http_headers[0].name = const_cast<char *>("Authorization");
    ri->http_headers[0].value = &header[0];

    static char buf[AUTH_HEADER_BUFFER_SIZE];
    digest_auth auth;
    if (parse_auth_header(&conn, buf, &auth)) {
        for (char *field :
             {auth.user, auth.uri, auth.cnonce, auth.response, auth.qop, auth.nc, auth.nonce}) {
            FUZZ_CHECK(field == nullptr || (field >= buf && field < buf + sizeof buf));
        }
        // Only the nonce made here is ever taken, whatever the input's shape.
        static char made[DIGEST_NONCE_SIZE];
        if (made[0] == '\0') make_digest_nonce(nullptr, made, sizeof made, 1797170000);
        FUZZ_CHECK(!accept_digest_nonce(auth.nonce, auth.nc, 1797170000) ||
                   strcmp(auth.nonce, made) == 0);
    }
    free(ri->remote_user);
    ri->remote_user = nullptr;

    FILE *fp = fmemopen(const_cast<char *>(PASSWORDS), sizeof PASSWORDS - 1, "r");
    if (fp == nullptr) return 0;
    int accepted = authorize(&conn, fp);
    fclose(fp);
    if (accepted) {
        // Only a header computed for this very request passes.
        parse_auth_header(&conn, buf, &auth);
        // Compared as the server sees the target: up to its first NUL.
        FUZZ_CHECK(auth.uri != nullptr && strcmp(uri.c_str(), auth.uri) == 0);
    }
    free(ri->remote_user);
    return 0;
}
