// ssi - server-side includes: <!--#include ...--> and <!--#exec ...--> tags.
#include "webserver/handlers/ssi.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "webserver/access/auth.h"
#include "webserver/config/config.h"
#include "webserver/handlers/dispatch.h"
#include "webserver/core/format.h"
#include "webserver/core/log.h"
#include "webserver/config/option_table.h"
#include "webserver/access/served_names.h"
#include "webserver/handlers/static_file.h"
#include "webserver/access/uri_mapping.h"
#include "webserver/http/response.h"

constexpr int SSI_BUFFER_SIZE = 4096;
constexpr int SSI_MAX_TAG = SSI_BUFFER_SIZE - 2; // tag bytes held before the too-large rule
constexpr int SSI_EXEC_BUFFER_SIZE = 4100;
constexpr int SSI_MAX_LEVEL = 10;
constexpr char SSI_TAG_START[] = "<!--#";
constexpr int SSI_TAG_START_LEN = 5;

static const char ssi_head[] =
    "HTTP/1.1 200 OK\r\n%sContent-Type: text/html\r\nConnection: close\r\n\r\n";

static void send_ssi_text(websvr_connection *conn, const char *data, int len) {
    if (len > 0) {
        int written = websvr_write(conn, data, len);
        if (written > 0) {
            conn->num_bytes_sent += static_cast<uint64_t>(written);
        }
    }
}

static bool is_ssi_file(const config *cfg, const char *path) {
    return config_list_matches_suffix(&cfg->ssi_ext, path);
}

// The file an include tag names: below the document root (virtual), as
// written (file), or beside the including file (a bare quoted name), and for
// virtual the site path that reaches it (uri, SSI_BUFFER_SIZE bytes; empty
// for the other forms).
static bool ssi_include_path(websvr_connection *conn, const char *path, const char *arguments,
                             char *file_path, char *uri) {
    char name[SSI_BUFFER_SIZE];
    uri[0] = '\0';
    if (sscanf(arguments, " virtual=\"%4094[^\"]\"", uri + 1) == 1) {
        // A site path, mapped as a request's would be (never above the root).
        uri[0] = '/';
        remove_double_dots(uri);
        return uri_to_path(conn, uri, file_path) != 0;
    } else if (sscanf(arguments, " file=\"%4095[^\"]\"", name) == 1) {
        safe_snprintf(conn, file_path, PATH_BUFFER_SIZE, "%s", name);
    } else if (sscanf(arguments, " \"%4095[^\"]\"", name) == 1) {
        // Beside the page, and like a site path never above its directory.
        const config *cfg = conn->cfg;
        return map_name_beside_page(cfg->texts[OPT_ROOT], &cfg->aliases, path, name, file_path) !=
               0;
    } else {
        return false;
    }
    return true;
}

// The file of an include tag into file_path, checked with the guards a
// request for it would meet: password files and unfinished uploads never,
// protected files with this request's credentials only. Logs and returns
// false when there is nothing to include. Its buffers are gone before a
// nested page is scanned.
static bool include_target(websvr_connection *conn, const char *path, const char *arguments,
                           char *file_path) {
    char uri[SSI_BUFFER_SIZE];
    if (!ssi_include_path(conn, path, arguments, file_path, uri)) {
        log_server_error(conn, "Bad SSI #include: [%s]", arguments);
        return false;
    }
    if (is_withheld_path(file_path) ||
        !check_authorization_for(conn, uri[0] != '\0' ? uri : nullptr, file_path)) {
        log_server_error(conn, "SSI #include not allowed: [%s]", arguments);
        return false;
    }
    return true;
}

static void do_ssi_include(websvr_connection *conn, const char *path, const char *arguments,
                           int level) {
    char file_path[PATH_BUFFER_SIZE];
    if (!include_target(conn, path, arguments, file_path)) return;
    FILE *fp = file_open(file_path, "rb");
    if (fp == nullptr) {
        log_server_error(conn, "Cannot open SSI #include: [%s]: fopen(%s): %s", arguments,
                         file_path, strerror(errno));
        return;
    }
    if (is_ssi_file(conn->cfg, file_path)) {
        send_ssi_file(conn, file_path, fp, level + 1);
    } else {
        send_file_data(conn, fp, UINT64_MAX);
    }
    fclose(fp);
}

static void do_ssi_exec(websvr_connection *conn, const char *arguments) {
    char cmd[SSI_EXEC_BUFFER_SIZE];
    if (sscanf(arguments, " \"%4099[^\"]\"", cmd) != 1) {
        log_server_error(conn, "Bad SSI #exec: [%s]", arguments);
        return;
    }
    FILE *fp = command_open(cmd);
    if (fp == nullptr) {
        log_server_error(conn, "Cannot SSI #exec: [%s]: %s", cmd, strerror(errno));
        return;
    }
    send_file_data(conn, fp, UINT64_MAX);
    command_close(fp);
}

// tag holds a whole "<!--#...>" tag, terminated.
static void run_ssi_tag(websvr_connection *conn, const char *path, const char *tag, int level) {
    const char *command = tag + SSI_TAG_START_LEN;
    if (strncmp(command, "include", 7) == 0) {
        do_ssi_include(conn, path, command + 7, level);
    } else if (strncmp(command, "exec", 4) == 0) {
        do_ssi_exec(conn, command + 4);
    } else {
        log_server_error(conn, "%s: unknown SSI command: \"%s\"", path, tag);
    }
}

void send_ssi_file(websvr_connection *conn, const char *path, FILE *fp, int level) {
    if (level > SSI_MAX_LEVEL) {
        log_server_error(conn, "SSI #include level is too deep (%s)", path);
        return;
    }

    // One spare byte terminates a tag that filled the buffer.
    char buf[SSI_BUFFER_SIZE + 1];
    int len = 0;
    bool in_tag = false;
    int ch;
    while ((ch = getc(fp)) != EOF) {
        if (!in_tag) {
            if (ch == '<') {
                send_ssi_text(conn, buf, len);
                len = 0;
                buf[len++] = '<';
                in_tag = true;
            } else {
                buf[len++] = static_cast<char>(ch);
                if (len == SSI_BUFFER_SIZE) {
                    send_ssi_text(conn, buf, len);
                    len = 0;
                }
            }
        } else if (ch == '>') {
            buf[len++] = '>';
            in_tag = false;
            if (len >= 6 && memcmp(buf, SSI_TAG_START, SSI_TAG_START_LEN) == 0) {
                buf[len] = '\0';
                run_ssi_tag(conn, path, buf, level);
            } else {
                send_ssi_text(conn, buf, len);
            }
            len = 0;
        } else if (len == SSI_TAG_START_LEN) {
            buf[len++] = static_cast<char>(ch);
            if (memcmp(buf, SSI_TAG_START, SSI_TAG_START_LEN) != 0) {
                in_tag = false; // not a directive: the bytes go on as plain text
            }
        } else if (len == SSI_MAX_TAG) {
            log_server_error(conn, "%s: SSI tag is too large", path);
            len = 0;
            buf[len++] = static_cast<char>(ch);
        } else {
            buf[len++] = static_cast<char>(ch);
        }
    }
    send_ssi_text(conn, buf, len);
}

void handle_ssi_request(websvr_connection *conn, const char *path) {
    FILE *fp = file_open(path, "rb");
    if (fp == nullptr) {
        send_http_error(conn, 500, "Internal Server Error", "fopen(%s): %s", path, strerror(errno));
        return;
    }
    websvr_printf(conn, ssi_head, date_line());
    conn->request_info.status_code = 200;
    send_ssi_file(conn, path, fp, 0);
    fclose(fp);
}
