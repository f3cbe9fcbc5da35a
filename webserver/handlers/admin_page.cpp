// admin_page - the option table as forms; every text is HTML-escaped, since
// option values and names come from clients.
#include "webserver/handlers/admin_page.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "webserver/access/admin_guard.h"
#include "webserver/config/config.h"
#include "webserver/config/option_table.h"
#include "webserver/core/html_escape.h"
#include "webserver/core/log.h"
#include "webserver/http/response.h"

// Room for the reasons a refused change gives.
constexpr size_t REASONS_SIZE = 2048;

// Body bytes count for the access log; the head does not.
static void count_sent(websvr_connection *conn, int n) {
    if (n > 0) conn->num_bytes_sent += static_cast<uint64_t>(n);
}

// Why a change was refused, a red line each under the page's own, as the
// error log has them; the log's closing "failure" line says nothing more.
static void write_reasons(websvr_connection *conn, const char *name, char *reasons) {
    char failure[REASONS_SIZE];
    snprintf(failure, sizeof failure, "websvr_set_option(%s): failure", name ? name : "");
    for (char *line = reasons, *end; (end = strchr(line, '\n')) != nullptr; line = end + 1) {
        *end = '\0';
        if (strcmp(line, failure) == 0) continue;
        char *shown = html_escape_dup(line);
        if (shown != nullptr)
            count_sent(conn,
                       websvr_printf(conn, "<p style=\"background: red\">%s</p>", shown));
        free(shown);
    }
}

static void report_change(websvr_connection *conn) {
    char *name = websvr_get_var(conn, "o");
    char *value = websvr_get_var(conn, "v");
    // The lines the change logs say why it was refused.
    char reasons[REASONS_SIZE];
    capture_messages(reasons, sizeof reasons);
    int result = websvr_set_option(conn->ctx, name, value);
    capture_messages(nullptr, 0);
    char *shown_name = html_escape_dup(name);
    char *shown_value = html_escape_dup(value);
    // A refused value (unknown name, or a value its option does not take)
    // was not stored.
    if (result != 1) {
        count_sent(conn, websvr_printf(conn,
                                       "<p style=\"background: red\">Error setting option "
                                       "\"%s\"</p>",
                                       shown_name ? shown_name : "(null)"));
        write_reasons(conn, name, reasons);
    } else {
        count_sent(conn, websvr_printf(conn, "<p style=\"color: green\">Saved: %s=%s</p>",
                                       shown_name ? shown_name : "(null)",
                                       shown_value ? shown_value : "NULL"));
    }
    free(shown_name);
    free(shown_value);
    free(name);
    free(value);
}

// Under the table (a browser puts text after the document's end into its
// body): how long a change lasts, and what a proxy in front changes.
static void write_notes(websvr_connection *conn) {
    const char *path = conn->ctx->config_path;
    char *shown_path = html_escape_dup(path);
    if (path[0] != '\0' && shown_path != nullptr)
        count_sent(conn, websvr_printf(conn,
                                       "<p>Changes made here last until the server restarts. "
                                       "Lasting changes go in the configuration file, "
                                       "<code>%s</code>, and take effect at the next start.</p>",
                                       shown_path));
    else
        count_sent(conn, websvr_printf(conn, "%s",
                                       "<p>Changes made here last until the server restarts; "
                                       "no configuration file was read at start.</p>"));
    free(shown_path);
    count_sent(conn, websvr_printf(conn, "%s",
                                   "<p>Behind a proxy on this machine, this page needs a "
                                   "password (<code>protect</code>): it sees the proxy's "
                                   "requests, not the browser's, and cannot tell them "
                                   "apart from local ones.</p>"));
}

// Never inside another page's frame (where its own Origin would carry a
// click), never stored, never sniffed, and no address given away.
static const char admin_page_head[] =
    "HTTP/1.1 200 OK\r\n%sContent-Type: text/html\r\nCache-Control: no-store\r\n"
    "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n\r\n";

void admin_page(websvr_connection *conn, const websvr_request_info *info, void *) {
    if (!admin_request_allowed(conn)) return;
    conn->request_info.status_code = 200;
    websvr_printf(conn, admin_page_head, date_line());
    count_sent(conn,
               websvr_printf(conn, "<html><body><h1>Webserver v. %s</h1>", WEBSERVER_VERSION));
    // Early enough for a browser's look for the character set (first 1024 bytes).
    count_sent(conn, websvr_printf(conn, "%s",
                                   "<title>Corvane WebServer configuration</title>"
                                   "<meta charset=\"utf-8\">"));
    if (strcmp(info->request_method, "POST") == 0) report_change(conn);

    count_sent(conn, websvr_printf(conn, "%s",
                                   "<table border=\"1\"><tr><th>Option</th><th>Description</th>"
                                   "<th colspan=2>Value</th></tr>"));
    // The rows show the configuration as it is now, the change above included.
    config *cfg = config_acquire(conn->ctx);
    for (const option_row &row : option_table) {
        char *name = html_escape_dup(row.name);
        char *description = html_escape_dup(row.description);
        const char *text = cfg->texts[row.slot];
        char *value = html_escape_dup(text != nullptr ? text : "");
        count_sent(conn, websvr_printf(
                             conn,
                             "<tr><td>%s</td><td>%s</td><td colspan=2><form method=post>"
                             "<input type=hidden name=o value='%s'><input type=text name=v "
                             "value='%s'> <input type=submit value=save></form></td></tr>",
                             name ? name : "", description ? description : "", name ? name : "",
                             value ? value : ""));
        free(name);
        free(description);
        free(value);
    }
    config_release(cfg);
    count_sent(conn, websvr_printf(conn, "%s", "</table></body></html>"));
    write_notes(conn);
}
