// dispatch - one parsed request to exactly one response, in a fixed order.
#include "webserver/handlers/dispatch.h"

#include <cstdlib>
#include <cstring>

#include "platform/errors.h"
#include "platform/strings.h"
#include "webserver/handlers/admin_page.h"
#include "webserver/access/admin_guard.h"
#include "webserver/access/auth.h"
#include "webserver/handlers/cgi.h"
#include "webserver/config/config.h"
#include "webserver/handlers/directory_listing.h"
#include "webserver/config/option_table.h"
#include "webserver/handlers/put.h"
#include "webserver/handlers/small_files.h"
#include "webserver/access/served_names.h"
#include "webserver/handlers/ssi.h"
#include "webserver/handlers/static_file.h"
#include "webserver/access/uri_mapping.h"
#include "webserver/http/persistence.h"
#include "webserver/http/response.h"
#include "webserver/http/request_body.h"
#include "webserver/http/form_vars.h"

int set_admin_uri_option(websvr_context *ctx, const char *uri) {
    if (uri == nullptr) return 0;
    websvr_set_uri_callback(ctx, uri, admin_page, nullptr);
    return 1;
}

void remove_admin_uri(websvr_context *ctx) {
    lock_acquire(&ctx->callback_lock);
    int kept = 0;
    for (int i = 0; i < ctx->num_callbacks; i++) {
        uri_callback *cb = &ctx->callbacks[i];
        if (cb->handler == admin_page) {
            free(cb->uri_pattern);
            continue;
        }
        ctx->callbacks[kept++] = *cb;
    }
    __atomic_store_n(&ctx->num_callbacks, kept, __ATOMIC_RELEASE);
    lock_release(&ctx->callback_lock);
}

int lookup_callback(websvr_context *ctx, int is_auth, const char *uri, int status,
                    callback_match *match) {
    int found = 0;
    // Most sites have none: no lock each request for an empty table.
    if (__atomic_load_n(&ctx->num_callbacks, __ATOMIC_ACQUIRE) == 0) return 0;
    lock_acquire(&ctx->callback_lock);
    for (int i = 0; i < ctx->num_callbacks && !found; i++) {
        const uri_callback *cb = &ctx->callbacks[i];
        if (uri != nullptr)
            found = cb->uri_pattern != nullptr && (cb->is_auth != 0) == (is_auth != 0) &&
                    match_pattern(uri, cb->uri_pattern);
        else
            found = cb->status_code == 0 || cb->status_code == status;
        if (found) {
            match->handler = cb->handler;
            match->user_data = cb->user_data;
        }
    }
    lock_release(&ctx->callback_lock);
    return found;
}

int uri_to_path(websvr_connection *conn, const char *uri, char *path) {
    const config *cfg = conn->cfg;
    const char *root = cfg->texts[OPT_ROOT];
    bool have_root = root != nullptr && strlen(root) < PATH_BUFFER_SIZE;
    int mapped = have_root && map_uri_to_stored_path(root, &cfg->aliases, uri, path);
    if (!mapped) path[0] = '\0';
    return mapped;
}

int find_index_file(websvr_connection *conn, char *path, file_info *st) {
    const config_list *names = &conn->cfg->index_files;
    size_t n = strlen(path);
    while (n > 0 && (path[n - 1] == '/' || path[n - 1] == '\\'))
        n--;
    path[n] = PLATFORM_SEPARATOR;

    int found = 0;
    for (int32_t i = 0; !found && i < names->count; i++) {
        vec name = names->items[i].key;
        if (n + name.len > PATH_BUFFER_SIZE) continue;
        memcpy(path + n + 1, name.ptr, name.len);
        path[n + 1 + name.len] = '\0';
        found = file_stat(path, st) == 0;
    }

    if (!found) path[n] = '\0';
    return found;
}

// A control byte in a directory's name must not end the Location header.
static void send_directory_redirect(websvr_connection *conn, const char *uri) {
    char location[MAX_REQUEST_SIZE];
    size_t j = 0;
    for (const char *p = uri; *p != '\0' && j + 4 < sizeof(location); p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f) {
            static const char hex[] = "0123456789ABCDEF";
            location[j++] = '%';
            location[j++] = hex[c >> 4];
            location[j++] = hex[c & 15];
        } else {
            location[j++] = *p;
        }
    }
    location[j] = '\0';
    conn->request_info.status_code = 301;
    websvr_printf(conn, "HTTP/1.1 301 Moved Permanently\r\n%sLocation: %s/\r\n%s\r\n", date_line(),
                  location, empty_body_lines(conn));
}

static void handle_delete(websvr_connection *conn, const char *path) {
    if (file_remove(path) == 0) {
        send_http_error(conn, 200, "OK", "%s", "");
        return;
    }
    int error = last_system_error();
    // Not there (any more: another request may have taken it first).
    file_info st;
    if (file_stat(path, &st) != 0)
        send_http_error(conn, 404, "Not Found", "%s", "File not found");
    else
        send_http_error(conn, 500, "Internal Server Error", "remove(%s): %s", path,
                        system_error_text(error));
}

// Closes the descriptor of the request's file, whichever way it ends.
struct descriptor_closer {
    file_descriptor fd = INVALID_FILE_DESCRIPTOR;
    ~descriptor_closer() {
        if (fd != INVALID_FILE_DESCRIPTOR) file_close_descriptor(fd);
    }
};

// Steps after the path is known to exist: directory handling, CGI, SSI,
// conditional GET and the file itself.
// fd: the path's file, when it was opened while it was looked at; bytes:
// its bytes, when they are at hand.
static void serve_existing_path(websvr_connection *conn, char *path, file_info *st,
                                file_descriptor fd, const char *bytes) {
    websvr_request_info *info = &conn->request_info;

    descriptor_closer index_file;
    if (st->is_directory) {
        size_t uri_len = strlen(info->uri);
        if (uri_len == 0 || info->uri[uri_len - 1] != '/') {
            send_directory_redirect(conn, info->uri);
            return;
        }
        if (!find_index_file(conn, path, st)) {
            if (conn->cfg->dir_list) {
                if (!leave_loop(conn)) send_directory_listing(conn, path);
            } else {
                send_http_error(conn, 403, "Directory Listing Denied", "%s",
                                "Directory listing denied");
            }
            return;
        }
        // Looked at again as any file is, which keeps a small one at hand.
        if (conn->kept_files != nullptr &&
            look_at_file(conn->kept_files, path, st, &index_file.fd, &bytes, nullptr) != 0) {
            send_http_error(conn, 404, "Not Found", "%s", "File not found");
            return;
        }
        fd = index_file.fd;
    }

    if (config_list_matches_suffix(&conn->cfg->cgi_ext, path)) {
        if (strcmp(info->request_method, "POST") != 0 && strcmp(info->request_method, "GET") != 0)
            send_http_error(conn, 501, "Not Implemented", "Method %s is not implemented",
                            info->request_method);
        else if (!leave_loop(conn))
            handle_cgi_request(conn, path);
        return;
    }
    if (config_list_matches_suffix(&conn->cfg->ssi_ext, path)) {
        if (!leave_loop(conn)) handle_ssi_request(conn, path);
        return;
    }
    if (is_not_modified(conn, st)) {
        send_not_modified(conn, st);
        return;
    }
    send_file(conn, path, st, fd, bytes);
}

// The configuration page's forms are small; a larger body is refused
// before it is read, so that no client makes the server hold it.
constexpr uint64_t ADMIN_PAGE_MAX_BODY = 64 * 1024;

// The page's own checks, before its body is read: who may use it, then the
// size of what is sent. 0 after an answer.
static int admin_page_may_read_body(websvr_connection *conn) {
    // A refused body that large stays unread, and the connection closes.
    const bool too_large = conn->body_length > ADMIN_PAGE_MAX_BODY;
    if (too_large) conn->keep_open = 0;
    if (!admin_request_allowed(conn)) return 0;
    if (too_large) {
        send_http_error(conn, 413, "Content Too Large", "The form may hold at most %llu bytes",
                        static_cast<unsigned long long>(ADMIN_PAGE_MAX_BODY));
        return 0;
    }
    return 1;
}

static void dispatch_request(websvr_connection *conn);

void handle_request(websvr_connection *conn) {
    // The target is decoded in place below; authentication needs it as sent.
    char target[MAX_REQUEST_SIZE];
    copy_bounded(target, conn->request_info.uri, sizeof(target));
    conn->request_target = target;
    dispatch_request(conn);
    conn->request_target = nullptr;
}

static void dispatch_request(websvr_connection *conn) {
    websvr_request_info *info = &conn->request_info;
    websvr_context *ctx = conn->ctx;
    char *uri = info->uri;

    char *query = strchr(uri, '?');
    if (query != nullptr) {
        *query = '\0';
        info->query_string = query + 1;
    }
    int uri_len = static_cast<int>(strlen(uri));
    url_decode(uri, uri_len, uri, uri_len + 1, 0);
    remove_double_dots(uri);

    // A URI that maps nowhere below the root reads as a missing file.
    char path[DISPATCH_PATH_SIZE];
    if (!uri_to_path(conn, uri, path)) {
        send_http_error(conn, 404, "Not Found", "%s", "File not found");
        return;
    }

    // One look at the path serves the password-file lookup and the handlers;
    // a regular file is opened by it, for the answer, unless its bytes are
    // at hand already.
    file_info st;
    descriptor_closer file;
    const char *bytes = nullptr;
    bool password_file_absent = false;
    const bool exists =
        look_at_file(conn->kept_files, path, &st, &file.fd, &bytes, &password_file_absent) == 0;
    conn->password_checked = 0;
    conn->password_file_absent = password_file_absent;
    const bool authorized = check_authorization(
        conn, path, exists && st.is_directory ? PATH_KIND_DIRECTORY : PATH_KIND_OTHER);
    conn->password_file_absent = 0;
    if (!authorized) {
        send_authorization_request(conn);
        return;
    }

    callback_match cb;
    if (lookup_callback(ctx, 1, uri, 0, &cb)) {
        if (leave_loop(conn)) return;
        conn->auth_verdict = 0;
        cb.handler(conn, info, cb.user_data);
        if (conn->auth_verdict == 0) return;
    }
    if (lookup_callback(ctx, 0, uri, 0, &cb)) {
        if (leave_loop(conn)) return;
        if (cb.handler == admin_page && !admin_page_may_read_body(conn)) return;
        const char *method = info->request_method;
        if ((strcmp(method, "POST") == 0 || strcmp(method, "PUT") == 0) &&
            (!body_at_hand(conn) || !handle_request_body(conn, nullptr)))
            return;
        cb.handler(conn, info, cb.user_data);
        return;
    }

    // Password files and unfinished uploads never go out nor are written
    // over; the path holds the names as stored, so no other spelling of them
    // gets past this.
    if (is_withheld_path(path)) {
        send_http_error(conn, 403, "Forbidden", "%s", "Access Forbidden");
        return;
    }

    const bool is_put = strcmp(info->request_method, "PUT") == 0;
    if (is_put || strcmp(info->request_method, "DELETE") == 0) {
        if (conn->cfg->texts[OPT_AUTH_PUT] == nullptr || !is_authorized_for_put(conn)) {
            send_authorization_request(conn);
        } else if (leave_loop(conn)) {
            return;
        } else if (is_put) {
            handle_put_request(conn, path);
        } else {
            handle_delete(conn, path);
        }
        return;
    }

    if (!exists) {
        send_http_error(conn, 404, "Not Found", "%s", "File not found");
        return;
    }
    serve_existing_path(conn, path, &st, file.fd, bytes);
}
