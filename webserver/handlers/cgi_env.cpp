// cgi_env - the environment block of a CGI program (RFC 3875, section 4.1).
#include "webserver/handlers/cgi_env.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/strings.h"
#include "webserver/config/config.h"
#include "webserver/core/format.h"
#include "webserver/config/option_table.h"

// Formats the text at the current end of the block, with room up to CGI_ENV_TEXT_ROOM. A text that
// does not fit, or one past the 62nd, stays in the buffer but is not counted, so the next call
// writes over it. With len 4090 the room is 4: "A=1" (n 3) is kept and len becomes 4094, while
// "AB=1" (n 4) is not.
char *add_cgi_env_var(cgi_env_block *block, const char *fmt, ...) {
    int room = CGI_ENV_TEXT_ROOM - block->len;
    char *added = block->buf + block->len;
    // Callers look at the text even when nothing could be formatted.
    added[0] = '\0';

    va_list ap;
    va_start(ap, fmt);
    int n = safe_vsnprintf(block->conn, added, static_cast<size_t>(room), fmt, ap);
    va_end(ap);

    // n < room means the terminating zero fit as well; len moves past that zero.
    if (n > 0 && n < room && block->nvars < CGI_ENV_MAX_VARS) {
        block->vars[block->nvars++] = added;
        block->len += n + 1;
    }
    return added;
}

// At most 62 texts and 4094 bytes are kept, so the null pointer and the final zero always fit in
// vars and buf.
static void close_cgi_env_block(cgi_env_block *block) {
    block->vars[block->nvars++] = nullptr;
    block->buf[block->len++] = '\0';
}

// A variable missing from the server's own environment is left out, not passed empty.
static void add_server_env_var(cgi_env_block *block, const char *name) {
    const char *value = getenv(name);
    if (value != nullptr) {
        add_cgi_env_var(block, "%s=%s", name, value);
    }
}

// HTTP_<NAME>=<value> for every request header, the name upper-cased with
// '-' turned into '_'.
static void add_header_env_vars(cgi_env_block *block, const websvr_request_info *ri) {
    for (int i = 0; i < ri->num_headers; i++) {
        char *text = add_cgi_env_var(block, "HTTP_%s=%s", ri->http_headers[i].name,
                                     ri->http_headers[i].value);
        // Only the name part, up to the first '=', is changed, so "Accept-Language: en" becomes
        // "HTTP_ACCEPT_LANGUAGE=en" with the value kept as sent. A text that was not kept is
        // changed too, and later written over.
        for (char *p = text; *p != '\0' && *p != '='; p++) {
            *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
            if (*p == '-') {
                *p = '_';
            }
        }
    }
}

static void add_configured_env_vars(cgi_env_block *block, const config *cfg) {
    for (int32_t i = 0; i < cfg->cgi_env.count; i++) {
        // Each configured entry's key is a whole NAME=VALUE text, copied by its length.
        vec item = cfg->cgi_env.items[i].key;
        add_cgi_env_var(block, "%.*s", static_cast<int>(item.len), item.ptr);
    }
}

// Request headers and configured variables are added last, so when the block fills up they are the
// ones dropped.
void prepare_cgi_environment(websvr_connection *conn, const char *path, cgi_env_block *block) {
    const websvr_request_info *ri = &conn->request_info;
    block->conn = conn;
    block->len = 0;
    block->nvars = 0;

    const config *cfg = conn->cfg;
    // SERVER_NAME is the authentication realm option, or empty when that option is unset.
    const char *realm = cfg->texts[OPT_AUTH_REALM];
    add_cgi_env_var(block, "SERVER_NAME=%s", realm != nullptr ? realm : "");
    const char *root = cfg->texts[OPT_ROOT] != nullptr ? cfg->texts[OPT_ROOT] : "";

    add_cgi_env_var(block, "%s", "GATEWAY_INTERFACE=CGI/1.1");
    add_cgi_env_var(block, "%s", "SERVER_PROTOCOL=HTTP/1.1");
    add_cgi_env_var(block, "%s", "REDIRECT_STATUS=200");
    // The listening socket's port, turned from network to host byte order.
    add_cgi_env_var(block, "SERVER_PORT=%d", net_to_host16(conn->client.lsa.sin.port));
    add_cgi_env_var(block, "SERVER_ROOT=%s", root);
    add_cgi_env_var(block, "DOCUMENT_ROOT=%s", root);
    add_cgi_env_var(block, "REQUEST_METHOD=%s", ri->request_method);

    char address[ADDRESS_TEXT_SIZE];
    add_cgi_env_var(block, "REMOTE_ADDR=%s", usa_to_text(&conn->client.rsa, address));
    add_cgi_env_var(block, "REMOTE_PORT=%d", ri->remote_port);
    add_cgi_env_var(block, "REQUEST_URI=%s", ri->uri);

    size_t root_len = strlen(root);
    // Drops as many leading bytes as the root has, so root "/srv/www" and path
    // "/srv/www/cgi/a.cgi" give "/cgi/a.cgi". A path shorter than the root gives an empty name.
    add_cgi_env_var(block, "SCRIPT_NAME=%s", strlen(path) >= root_len ? path + root_len : "");
    // The whole path where '/' is the separator itself: the part after the
    // last '/' would drop the directory the program runs in.
    const char *slash = PLATFORM_SEPARATOR == '/' ? nullptr : strrchr(path, '/');
    add_cgi_env_var(block, "SCRIPT_FILENAME=%s", slash != nullptr ? slash + 1 : path);
    add_cgi_env_var(block, "PATH_TRANSLATED=%s", path);
    add_cgi_env_var(block, "HTTPS=%s", conn->ssl != nullptr ? "on" : "off");

    const char *s;
    // CONTENT_TYPE and CONTENT_LENGTH are set only when the request sent those headers, and they
    // carry them as sent.
    if ((s = websvr_get_header(ri, "Content-Type")) != nullptr) {
        add_cgi_env_var(block, "CONTENT_TYPE=%s", s);
    }
    if (ri->query_string != nullptr) {
        add_cgi_env_var(block, "QUERY_STRING=%s", ri->query_string);
    }
    if ((s = websvr_get_header(ri, "Content-Length")) != nullptr) {
        add_cgi_env_var(block, "CONTENT_LENGTH=%s", s);
    }
    add_server_env_var(block, "PATH");
    add_server_env_var(block, "COMSPEC");
    add_server_env_var(block, "SYSTEMROOT");
    add_server_env_var(block, "PERLLIB");
    if (ri->remote_user != nullptr) {
        add_cgi_env_var(block, "REMOTE_USER=%s", ri->remote_user);
        add_cgi_env_var(block, "%s", "AUTH_TYPE=Digest");
    }
    add_header_env_vars(block, ri);
    add_configured_env_vars(block, cfg);

    close_cgi_env_block(block);
}
