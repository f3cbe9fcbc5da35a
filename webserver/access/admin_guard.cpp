// admin_guard - the administration page answers only with a password (or
// where the configuration says plainly that it may answer without one), only
// to requests made for this machine, and changes options only for forms of
// its own site.
//
// Its options run programs as the server's account, so a configuration that
// forgot protect (one kept through an upgrade, one written by hand) leaves
// the page closed rather than open.
//
// A page on another site can make the browser post a form here (so a POST
// naming another origin is refused), and a name of the attacker's that is
// rebound to a loopback address makes the browser treat this server as that
// site (so a Host header must name this machine). Clients that send neither
// header, such as curl, are not browsers acting for a site and pass.
#include "webserver/access/admin_guard.h"

#include <cctype>
#include <cstring>

#include "platform/host_identity.h"
#include "platform/strings.h"
#include "webserver/config/config.h"
#include "webserver/http/response.h"

namespace {

constexpr size_t NAME_SIZE = 256;
// Computer-name types that name this host (the DNS domain alone does not).
const int HOST_NAME_TYPES[] = {0, 1, 3, 4, 5, 7};

// The host part of an authority "host[:port]", "[v6]:port" (pointer, length).
vec host_of(vec authority) {
    vec host = authority;
    if (host.len > 0 && host.ptr[0] == '[') {
        const char *close = static_cast<const char *>(memchr(host.ptr, ']', host.len));
        if (close != nullptr) host.len = static_cast<size_t>(close - host.ptr) + 1;
        return host;
    }
    const char *colon = static_cast<const char *>(memchr(host.ptr, ':', host.len));
    if (colon != nullptr) host.len = static_cast<size_t>(colon - host.ptr);
    return host;
}

bool equals_nocase(vec text, const char *word) {
    return text.len == strlen(word) && compare_nocase_n(text.ptr, word, text.len) == 0;
}

bool is_ipv4_literal(vec host) {
    int dots = 0, digits = 0;
    for (size_t i = 0; i < host.len; i++) {
        char c = host.ptr[i];
        if (c == '.' && digits > 0) {
            dots++;
            digits = 0;
        } else if (isdigit(static_cast<unsigned char>(c)) && digits < 3) {
            digits++;
        } else {
            return false;
        }
    }
    return dots == 3 && digits > 0;
}

bool ends_with_nocase(vec text, const char *suffix) {
    size_t n = strlen(suffix);
    return text.len >= n && compare_nocase_n(text.ptr + text.len - n, suffix, n) == 0;
}

// Addresses cannot be rebound; names can, except the loopback ones and this
// machine's own.
bool names_this_machine(vec host) {
    if (host.len > 0 && host.ptr[host.len - 1] == '.') host.len--;
    if (host.len == 0) return false;
    if (host.ptr[0] == '[' || is_ipv4_literal(host)) return true;
    if (equals_nocase(host, "localhost") || ends_with_nocase(host, ".localhost")) return true;
    for (int type : HOST_NAME_TYPES) {
        char name[NAME_SIZE];
        if (hostid_computer_name_ex(type, name, sizeof(name)) == 0 && equals_nocase(host, name))
            return true;
    }
    return false;
}

// "host:port" without the port the scheme implies.
vec without_default_port(vec authority, const char *port) {
    vec host = host_of(authority);
    size_t n = strlen(port);
    if (authority.len == host.len + 1 + n && authority.ptr[host.len] == ':' &&
        memcmp(authority.ptr + host.len + 1, port, n) == 0)
        authority.len = host.len;
    return authority;
}

// True when the Origin or Referer value names the site of the Host header:
// the scheme of this connection and the same authority, default ports aside.
bool is_same_site(const char *value, vec host_header, bool is_tls) {
    const char *scheme_end = strstr(value, "://");
    if (scheme_end == nullptr) return false;
    size_t scheme_len = static_cast<size_t>(scheme_end - value);
    bool http = scheme_len == 4 && compare_nocase_n(value, "http", 4) == 0;
    bool https = scheme_len == 5 && compare_nocase_n(value, "https", 5) == 0;
    if (!(is_tls ? https : http)) return false;
    const char *start = scheme_end + 3;
    vec authority = {start, strcspn(start, "/?#")};
    const char *at = static_cast<const char *>(memchr(authority.ptr, '@', authority.len));
    if (at != nullptr) {
        authority.len -= static_cast<size_t>(at + 1 - authority.ptr);
        authority.ptr = at + 1;
    }
    authority = without_default_port(authority, http ? "80" : "443");
    vec own = without_default_port(host_header, is_tls ? "443" : "80");
    return authority.len == own.len && compare_nocase_n(authority.ptr, own.ptr, own.len) == 0;
}

} // namespace

// 403 with the line that says how to give the page a password.
static bool is_guarded(websvr_connection *conn) {
    if (conn->password_checked || conn->cfg->admin_open) return true;
    const char *uri = conn->cfg->texts[OPT_ADMIN_URI];
    const char *realm = conn->cfg->texts[OPT_AUTH_REALM];
    send_http_error(conn, 403, "Forbidden",
                    "This page changes the server's options and answers only with a password: "
                    "write a password file (crvnwebserver -A <file> %s admin <password>) and "
                    "name it in the configuration (protect %s=<file>), or set admin_open yes "
                    "to serve the page without one.\n",
                    realm != nullptr ? realm : "", uri != nullptr ? uri : "/admin");
    return false;
}

int admin_request_allowed(websvr_connection *conn) {
    if (!is_guarded(conn)) return 0;
    const websvr_request_info *ri = &conn->request_info;
    const char *host_text = websvr_get_header(ri, "Host");
    vec host_header = {host_text, host_text != nullptr ? strlen(host_text) : 0};
    while (host_header.len > 0 &&
           isspace(static_cast<unsigned char>(host_header.ptr[host_header.len - 1])))
        host_header.len--;
    bool allowed = host_text == nullptr || names_this_machine(host_of(host_header));

    if (allowed && strcmp(ri->request_method, "POST") == 0) {
        static const char *const site_headers[] = {"Origin", "Referer"};
        for (const char *name : site_headers) {
            const char *value = websvr_get_header(ri, name);
            if (value != nullptr &&
                (host_text == nullptr || !is_same_site(value, host_header, conn->client.is_ssl)))
                allowed = false;
        }
    }
    if (!allowed) send_http_error(conn, 403, "Forbidden", "%s", "Access Forbidden");
    return allowed ? 1 : 0;
}
