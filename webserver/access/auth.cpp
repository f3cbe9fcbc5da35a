// auth - HTTP Digest authentication (RFC 7616 with MD5, qop "auth") against
// password files of user:realm:ha1 lines, and the editor of such files.
#include "webserver/access/auth.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/strings.h"
#include "webserver/config/config.h"
#include "webserver/core/format.h"
#include "webserver/core/http_date.h"
#include "webserver/core/log.h"
#include "webserver/access/digest_nonce.h"
#include "webserver/access/md5.h"
#include "webserver/config/option_table.h"
#include "webserver/http/persistence.h"
#include "webserver/access/protect.h"
#include "webserver/access/served_names.h"

namespace {

constexpr size_t AUTH_LINE_SIZE = 256; // a password-file line when authenticating
constexpr size_t EDIT_LINE_SIZE = 512; // a line when editing
constexpr size_t MD5_HEX_SIZE = 33;

const char *last_separator(const char *path) {
    const char *slash = strrchr(path, '/');
    const char *backslash = strrchr(path, '\\');
    return slash > backslash ? slash : backslash;
}

const char *text_or_empty(const char *text) {
    return text != nullptr ? text : "";
}

// The digest covers the uri field, so a response computed for one target
// must not open another: the field has to be this request's own target.
bool is_own_target(const websvr_connection *conn, const char *uri) {
    if (uri == nullptr) return false;
    if (conn->request_target != nullptr) return strcmp(uri, conn->request_target) == 0;
    const websvr_request_info *ri = &conn->request_info;
    size_t n = strlen(ri->uri);
    if (strncmp(uri, ri->uri, n) != 0) return false;
    if (ri->query_string == nullptr) return uri[n] == '\0';
    return uri[n] == '?' && strcmp(uri + n + 1, ri->query_string) == 0;
}

// A nonce and its count are taken once per request: a second check of the
// same request (an include, the upload password file) gets the same verdict.
bool nonce_is_fresh(websvr_connection *conn, const digest_auth *auth) {
    if (conn->nonce_verdict == 0)
        conn->nonce_verdict =
            accept_digest_nonce(auth->nonce, auth->nc, wall_clock_seconds()) ? 1 : -1;
    return conn->nonce_verdict > 0;
}

int authorize_with_file(websvr_connection *conn, FILE *fp) {
    int result = authorize(conn, fp);
    fclose(fp);
    if (result == 1) conn->password_checked = 1;
    return result;
}

} // namespace

int check_password(const char *method, const char *ha1, const char *uri, const char *nonce,
                   const char *nc, const char *cnonce, const char *qop, const char *response) {
    if (response == nullptr || strlen(response) != 32) return 0;
    char ha2[MD5_HEX_SIZE];
    char expected[MD5_HEX_SIZE];
    md5_hex(ha2, method, ":", uri, nullptr);
    // The list ends at the first absent field, as md5_hex reads to a null.
    md5_hex(expected, ha1, ":", nonce, ":", nc, ":", cnonce, ":", qop, ":", ha2, nullptr);
    return compare_nocase(response, expected) == 0;
}

int parse_auth_header(websvr_connection *conn, char *buf, digest_auth *auth) {
    const char *header = websvr_get_header(&conn->request_info, "Authorization");
    if (header == nullptr || compare_nocase_n(header, "Digest ", 7) != 0) return 0;

    copy_bounded(buf, header + 7, AUTH_HEADER_BUFFER_SIZE);
    memset(auth, 0, sizeof(*auth));
    char *cursor = buf;
    while (isspace(static_cast<unsigned char>(*cursor)))
        cursor++;

    for (;;) {
        char *name = split_token(&cursor, "=");
        char *value = split_token(&cursor, ", ");
        if (*value == '"') {
            value++;
            size_t n = strlen(value);
            if (n > 0) value[n - 1] = '\0';
        } else if (*value == '\0') {
            break;
        }
        if (strcmp(name, "username") == 0) {
            auth->user = value;
        } else if (strcmp(name, "cnonce") == 0) {
            auth->cnonce = value;
        } else if (strcmp(name, "response") == 0) {
            auth->response = value;
        } else if (strcmp(name, "uri") == 0) {
            auth->uri = value;
        } else if (strcmp(name, "qop") == 0) {
            auth->qop = value;
        } else if (strcmp(name, "nc") == 0) {
            auth->nc = value;
        } else if (strcmp(name, "nonce") == 0) {
            auth->nonce = value;
        }
    }

    if (auth->user != nullptr) {
        free(conn->request_info.remote_user);
        conn->request_info.remote_user = dup_string(auth->user);
    }
    return 1;
}

int authorize(websvr_connection *conn, FILE *fp) {
    static_assert(AUTH_LINE_SIZE == 256, "field widths below assume 255-byte lines");
    char buf[AUTH_HEADER_BUFFER_SIZE];
    digest_auth auth;
    if (!parse_auth_header(conn, buf, &auth) || auth.user == nullptr) return 0;
    if (!is_own_target(conn, auth.uri)) return 0;
    // Only qop "auth" carries the count that makes each header usable once.
    if (auth.qop == nullptr || strcmp(auth.qop, "auth") != 0 || auth.nc == nullptr) return 0;

    const char *realm = text_or_empty(conn->cfg->texts[OPT_AUTH_REALM]);
    char line[AUTH_LINE_SIZE];
    char user[AUTH_LINE_SIZE], domain[AUTH_LINE_SIZE], ha1[AUTH_LINE_SIZE];
    while (fgets(line, sizeof(line), fp) != nullptr) {
        if (sscanf(line, "%255[^:]:%255[^:]:%255s", user, domain, ha1) != 3) continue;
        if (strcmp(user, auth.user) == 0 && strcmp(domain, realm) == 0) {
            // The nonce is looked at only for a right answer, so that wrong
            // ones cannot use up the counts of a client's nonce.
            return check_password(conn->request_info.request_method, ha1, auth.uri, auth.nonce,
                                  auth.nc, auth.cnonce, auth.qop, auth.response) &&
                   nonce_is_fresh(conn, &auth);
        }
    }
    return 0;
}

FILE *open_auth_file(websvr_connection *conn, const char *path, int *refuse, int kind) {
    *refuse = 0;
    const char *gpass = conn->cfg->texts[OPT_AUTH_GPASSWD];
    if (gpass != nullptr) {
        FILE *fp = file_open(gpass, "r");
        if (fp == nullptr) {
            log_server_error(conn, "fopen(%s): %s", gpass, system_error_text(last_system_error()));
            // A password file that was named but is gone guards as before:
            // nobody gets in until it is back.
            *refuse = 1;
        }
        return fp;
    }

    if (conn->password_file_absent && kind == PATH_KIND_OTHER) return nullptr;
    char name[PATH_BUFFER_SIZE];
    file_info st;
    if (kind == PATH_KIND_UNKNOWN) kind = file_stat(path, &st) == 0 && st.is_directory;
    size_t dir_len = strlen(path);
    if (kind != PATH_KIND_DIRECTORY) {
        const char *sep = last_separator(path);
        dir_len = sep != nullptr ? static_cast<size_t>(sep - path) : 0;
    }
    const char separator[] = {PLATFORM_SEPARATOR, '\0'};
    text_builder t = text_in(name, sizeof(name));
    append_bytes(&t, path, dir_len);
    append_text(&t, separator);
    append_text(&t, PASSWORDS_FILE_NAME);
    // A directory whose password file cannot even be named stays closed.
    if (t.overflowed) {
        *refuse = 1;
        return nullptr;
    }
    // So does one whose password file is there but cannot be read: opening
    // up because of it would admit everyone.
    int present = 0;
    FILE *fp = file_open_if_present(name, &present);
    if (fp == nullptr && present) {
        log_server_error(conn, "fopen(%s): %s", name, "cannot be read as a password file");
        *refuse = 1;
    }
    return fp;
}

int check_authorization(websvr_connection *conn, const char *path, int kind) {
    return check_authorization_for(conn, conn->request_info.uri, path, kind);
}

int check_authorization_for(websvr_connection *conn, const char *uri, const char *path, int kind) {
    const config *cfg = conn->cfg;
    const protect_target target = {uri, path, cfg->texts[OPT_ROOT], &cfg->aliases};
    vec file;
    if (find_protecting_item(&cfg->protect, &target, &file)) {
        char name[PATH_BUFFER_SIZE];
        safe_snprintf(conn, name, sizeof(name), "%.*s", static_cast<int>(file.len), file.ptr);
        FILE *fp = file_open(name, "r");
        if (fp != nullptr) return authorize_with_file(conn, fp);
        log_server_error(conn, "%s: cannot open %s: %s", "check_authorization", name,
                         strerror(errno));
        // The URI was meant to be guarded: a missing file keeps it closed
        // rather than falling through to files that may admit everyone.
        return 0;
    }

    int refuse = 0;
    FILE *fp = open_auth_file(conn, path, &refuse, kind);
    if (fp == nullptr) return refuse ? 0 : 1;
    return authorize_with_file(conn, fp);
}

int is_authorized_for_put(websvr_connection *conn) {
    const char *fname = conn->cfg->texts[OPT_AUTH_PUT];
    if (fname == nullptr) return 0;
    FILE *fp = file_open(fname, "r");
    if (fp == nullptr) return 0;
    return authorize_with_file(conn, fp);
}

void send_authorization_request(websvr_connection *conn) {
    const char *realm = conn->cfg->texts[OPT_AUTH_REALM];
    conn->request_info.status_code = 401;
    char date[DATE_TEXT_SIZE];
    format_http_date_now(date, sizeof date);
    char nonce[DIGEST_NONCE_SIZE];
    make_digest_nonce(conn, nonce, sizeof nonce, wall_clock_seconds());
    // stale: the password was right but the nonce was not (too old, made by
    // an earlier run, or its count used): clients retry without asking.
    websvr_printf(conn,
                  "HTTP/1.1 401 Unauthorized\r\nDate: %s\r\n"
                  "WWW-Authenticate: Digest qop=\"auth\", realm=\"%s\", nonce=\"%s\"%s\r\n%s\r\n",
                  date, text_or_empty(realm), nonce, conn->nonce_verdict < 0 ? ", stale=true" : "",
                  empty_body_lines(conn));
}

// The edit itself, with the realm of the configuration.
static int edit_password_file_as(websvr_connection *log_conn, const char *realm,
                                 const char *fname, const char *user, const char *pass) {
    char tmp[PATH_BUFFER_SIZE];
    if (safe_snprintf(log_conn, tmp, sizeof(tmp), "%s.tmp", fname) <= 0 || tmp[0] == '\0') {
        return 0;
    }

    // Creates a missing file, so that the first user of a new file can be added.
    FILE *fp = file_open(fname, "a+");
    if (fp != nullptr) fclose(fp);

    fp = file_open(fname, "r");
    if (fp == nullptr) {
        log_server_error(log_conn, "Cannot open %s: %s", fname, strerror(errno));
        return 0;
    }
    FILE *out = file_open(tmp, "w+");
    if (out == nullptr) {
        log_server_error(log_conn, "Cannot open %s: %s", tmp, strerror(errno));
        fclose(fp);
        return 0;
    }

    char line[EDIT_LINE_SIZE];
    char u[EDIT_LINE_SIZE], d[EDIT_LINE_SIZE];
    char ha1[MD5_HEX_SIZE];
    int found = 0;
    while (fgets(line, sizeof(line), fp) != nullptr) {
        int end = -1;
        // A line needs both colons to be kept.
        if (sscanf(line, "%511[^:]:%511[^:]:%n", u, d, &end) < 2 || end < 0) continue;
        if (strcmp(u, user) == 0 && strcmp(d, realm) == 0) {
            found++;
            if (pass[0] != '\0') {
                md5_hex(ha1, user, ":", realm, ":", pass, nullptr);
                fprintf(out, "%s:%s:%s\n", user, realm, ha1);
            }
        } else {
            fprintf(out, "%s", line);
        }
    }
    if (found == 0 && pass[0] != '\0') {
        md5_hex(ha1, user, ":", realm, ":", pass, nullptr);
        fprintf(out, "%s:%s:%s\n", user, realm, ha1);
    }

    int failed = ferror(fp) != 0;
    fclose(fp);
    failed |= ferror(out) != 0;
    failed |= fclose(out) != 0;
    // The old file stays until the new one is complete, and is replaced in one step.
    if (failed || file_replace(tmp, fname) != 0) {
        log_server_error(log_conn, "Cannot write %s: %s", fname,
                         system_error_text(last_system_error()));
        file_remove(tmp);
        return 0;
    }
    return 1;
}

int modify_password_file(websvr_context *ctx, const char *fname, const char *user,
                         const char *pass) {
    websvr_connection *log_conn = connectionless(ctx);
    config *cfg = config_acquire(ctx);
    int result = edit_password_file_as(log_conn, text_or_empty(cfg->texts[OPT_AUTH_REALM]), fname,
                                       user, pass);
    config_release(cfg);
    return result;
}
