// put - PUT uploads: the body becomes the file named by the request URI.
//
// The body is written to a temporary file beside the target and moved over
// it only when every byte has arrived, so a refused or broken upload never
// touches the file it would have replaced. Temporary files have a name the
// server never serves or lists; those of a process that died are removed
// when the next one starts.
#include "webserver/handlers/put.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "platform/threads.h"
#include "webserver/config/config.h"
#include "webserver/http/persistence.h"
#include "webserver/access/served_names.h"
#include "webserver/http/response.h"
#include "webserver/http/request_framing.h"
#include "webserver/http/request_body.h"

namespace {

std::atomic<unsigned> upload_counter{0};

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

const char *system_error() {
    return system_error_text(last_system_error());
}

// The temporary name sits in the target's directory so that the final
// rename stays within one file system. 0, or -1 when it does not fit.
int make_temporary_name(const char *path, char *out, size_t size) {
    const char *slash = strrchr(path, '/');
    const char *backslash = strrchr(path, '\\');
    const char *sep = slash > backslash ? slash : backslash;
    int dir_len = sep != nullptr ? static_cast<int>(sep - path + 1) : 0;
    int n = snprintf(out, size, "%.*s%s%lu-%u%s", dir_len, path, UPLOAD_TEMPORARY_PREFIX,
                     current_thread_id(), upload_counter.fetch_add(1), UPLOAD_TEMPORARY_SUFFIX);
    return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

// The body preconditions of handle_request_body, checked before any file is
// made; 1 when the body may be read.
int body_acceptable(websvr_connection *conn) {
    if (get_content_length(conn) == static_cast<uint64_t>(-1)) {
        send_http_error(conn, 411, "Length Required", "%s", "");
        return 0;
    }
    if (!expectation_is_known(&conn->request_info)) {
        send_http_error(conn, 417, "Expectation Failed", "%s", "");
        return 0;
    }
    return 1;
}

} // namespace

int put_dir(const char *path) {
    size_t len = strlen(path);
    for (size_t i = 2; i < len; i++) {
        if (!is_separator(path[i])) continue;
        char prefix[PATH_BUFFER_SIZE];
        if (i >= sizeof(prefix)) return -1;
        memcpy(prefix, path, i);
        prefix[i] = '\0';
        file_info st;
        if (file_stat(prefix, &st) != 0 && make_directory(prefix) != 0) return -1;
        if (i + 1 == len) return 0;
    }
    return 1;
}

void handle_put_request(websvr_connection *conn, const char *path) {
    websvr_request_info *ri = &conn->request_info;
    file_info st;
    int status = file_stat(path, &st) == 0 ? 200 : 201;
    ri->status_code = status;

    if (websvr_get_header(ri, "Range") != nullptr) {
        send_http_error(conn, 501, "Not Implemented", "%s",
                        "Range support for PUT requests is not implemented");
        return;
    }

    int rc = put_dir(path);
    if (rc == 0) {
        websvr_printf(conn, "HTTP/1.1 %d OK\r\n%s%s\r\n", status, date_line(),
                      empty_body_lines(conn));
        return;
    }
    if (rc < 0) {
        send_http_error(conn, 500, "Internal Server Error", "put_dir(%s): %s", path,
                        system_error());
        return;
    }
    if (!body_acceptable(conn) || !body_at_hand(conn)) return;

    char tmp[PATH_BUFFER_SIZE];
    FILE *fp = make_temporary_name(path, tmp, sizeof(tmp)) == 0 ? file_open(tmp, "wb+") : nullptr;
    if (fp == nullptr) {
        send_http_error(conn, 500, "Internal Server Error", "fopen(%s): %s", path, system_error());
        return;
    }

    if (!handle_request_body(conn, fp)) {
        // It has answered; the target is left as it was.
        fclose(fp);
        file_remove(tmp);
        return;
    }
    if (fclose(fp) != 0) {
        send_http_error(conn, 500, "Internal Server Error", "fclose(%s): %s", path, system_error());
        file_remove(tmp);
        return;
    }
    if (file_replace(tmp, path) != 0) {
        send_http_error(conn, 500, "Internal Server Error", "rename(%s): %s", path, system_error());
        file_remove(tmp);
        return;
    }
    ri->status_code = status;
    websvr_printf(conn, "HTTP/1.1 %d OK\r\n%s%s\r\n", status, date_line(), empty_body_lines(conn));
}

void remove_upload_temporaries(const char *dir, int depth) {
    dir_handle *handle = dir_open(dir);
    if (handle == nullptr) return;
    dir_entry *entry;
    while ((entry = dir_read(handle)) != nullptr) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        char path[PATH_BUFFER_SIZE];
        int n = snprintf(path, sizeof(path), "%s%c%s", dir, PLATFORM_SEPARATOR, name);
        file_info st;
        if (n < 0 || static_cast<size_t>(n) >= sizeof(path) || file_stat(path, &st) != 0) continue;
        if (st.is_directory) {
            if (depth > 0) remove_upload_temporaries(path, depth - 1);
        } else if (is_upload_temporary_name(name)) {
            file_remove(path);
        }
    }
    dir_close(handle);
}

void remove_stale_uploads(websvr_context *ctx) {
    config *cfg = config_acquire(ctx);
    const char *root = cfg->texts[OPT_ROOT];
    if (root != nullptr) remove_upload_temporaries(root, UPLOAD_SWEEP_DEPTH);
    for (int32_t i = 0; i < cfg->aliases.count; i++) {
        vec dir = cfg->aliases.items[i].value;
        char path[PATH_BUFFER_SIZE];
        if (dir.ptr == nullptr || dir.len == 0 || dir.len >= sizeof(path)) continue;
        memcpy(path, dir.ptr, dir.len);
        path[dir.len] = '\0';
        remove_upload_temporaries(path, UPLOAD_SWEEP_DEPTH);
    }
    config_release(cfg);
}
