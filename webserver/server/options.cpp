// options - the options' setters, the configuration file, the
// command line and the server's main routine.
#include "webserver/server/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/strings.h"
#include "platform/threads.h"
#include "webserver/access/auth.h"
#include "webserver/config/config.h"
#include "webserver/config/option_table.h"
#include "webserver/config/config_file.h"
#include "webserver/handlers/dispatch.h"
#include "webserver/server/engine.h"
#include "webserver/core/format.h"
#include "webserver/core/log.h"
#include "webserver/server/reload.h"
#include "webserver/transport/tls.h"
#include "webserver/server/workers.h"

// Maps option slots to setters that reopen a log file, load a certificate, reopen the ports or
// move the admin page, each turning a result of 1 into 0 and anything else into -1.
// process_command_line reads the configuration source, sets the log options first so later faults
// reach the chosen error log, then applies or checks the whole source and reports every problem
// gathered. webserver_main either edits a password file or starts the engine, announces each
// listener's URL through the hook when one is set, and waits for the stop.
void (*websvr_listening_hook)(const char *url) = nullptr;

static int set_access_log_option(websvr_context *ctx, const config *next) {
    return open_log_file(ctx, &ctx->access_log, next->texts[OPT_ACCESS_LOG]) == 1 ? 0 : -1;
}

static int set_error_log_option(websvr_context *ctx, const config *next) {
    return open_log_file(ctx, &ctx->error_log, next->texts[OPT_ERROR_LOG]) == 1 ? 0 : -1;
}

static int set_activity_log_option(websvr_context *ctx, const config *next) {
    return open_log_file(ctx, &ctx->activity_log, next->texts[OPT_ACTIVITY_LOG]) == 1 ? 0 : -1;
}

static int set_ssl_cert_option(websvr_context *ctx, const config *next) {
    return set_ssl_option(ctx, next->texts[OPT_SSL_CERTIFICATE]) == 1 ? 0 : -1;
}

static int set_admin_page_option(websvr_context *ctx, const config *next) {
    return set_admin_uri_option(ctx, next->texts[OPT_ADMIN_URI]) == 1 ? 0 : -1;
}

// Slots without live state get null, and websvr_set_option then only publishes the new record.
option_setter option_setter_of(int slot) {
    switch (slot) {
    case OPT_SSL_CERTIFICATE: return set_ssl_cert_option;
    case OPT_PORTS: return set_ports_option;
    case OPT_ACCESS_LOG: return set_access_log_option;
    case OPT_ERROR_LOG: return set_error_log_option;
    case OPT_ACTIVITY_LOG: return set_activity_log_option;
    case OPT_ADMIN_URI: return set_admin_page_option;
    default: return nullptr;
    }
}

// Whoever starts the server reads why a start failed here.
constexpr const char *PROGRAM_NAME = "crvnwebserver";

static void report_start_problem(websvr_context *ctx, const config_problem &problem) {
    // The text goes escaped to standard error and unescaped to the error log.
    fprintf(stderr, "%s: ", PROGRAM_NAME);
    print_escaped_line(stderr, "", problem.text);
    fflush(stderr);
    log_server_error(connectionless(ctx), "%s: %s", PROGRAM_NAME, problem.text.c_str());
}

static bool is_log_option(const std::string &name) {
    return name == "access_log" || name == "error_log" || name == "activity_log";
}

// The log files first, wherever they are written, so that every later fault
// reaches the error log. Their settings stay in src: the whole configuration
// is checked and applied after them.
static void open_logs_first(websvr_context *ctx, const config_source &src,
                            std::vector<config_problem> *problems) {
    for (const config_setting &item : src.items) {
        if (!is_log_option(item.name)) {
            continue;
        }
        char reason[CONFIG_LINE_SIZE];
        // Capture is switched on around the one set and off right after, so only that set's
        // message becomes the reason for its problem.
        capture_first_message(reason, sizeof reason);
        int result = websvr_set_option(ctx, item.name.c_str(), item.value.c_str());
        capture_first_message(nullptr, 0);
        if (result != 1) {
            // The problem keeps the item's order and is prefixed with where the item was set.
            problems->push_back({item.order, item.where + ": " + reason});
        }
    }
}

int process_command_line(websvr_context *ctx, char **argv) {
    config_source src;
    read_config_source(argv, true, &src);
    // Named on the page as the file itself, wherever the program was started from.
    copy_bounded(ctx->config_path, src.path.c_str(), sizeof ctx->config_path);
    // config_path keeps the path as given unless the file was actually read, in which case it
    // becomes the full path.
    if (src.file_read) {
        file_full_path(src.path.c_str(), ctx->config_path);
    }
    // Problems from reading the source come first, then those of the log options, then those of
    // the apply or check.
    std::vector<config_problem> problems = src.problems;
    open_logs_first(ctx, src, &problems);
    apply_or_check_config_source(ctx, src, &problems);
    for (const config_problem &problem : problems) {
        report_start_problem(ctx, problem);
    }
    // Any single problem, even one in a log option, fails the start.
    return problems.empty() ? 0 : -1;
}

static int edit_password_file(char **argv) {
    websvr_context *ctx = websvr_start();
    if (ctx == nullptr) {
        printf("%s\n", "Cannot initialize Webserver context");
        return 1;
    }
    // argv[3] becomes the realm before the edit, and argv[2], argv[4] and argv[5] go to
    // modify_password_file unchanged.
    websvr_set_option(ctx, "auth_realm", argv[3]);
    int result = modify_password_file(ctx, argv[2], argv[4], argv[5]);
    websvr_stop(ctx);
    // The edit answers 1 for success; the process reports it the usual way.
    return result == 1 ? 0 : 1;
}

// Tells the host each address the server now answers on.
static void announce_listeners(websvr_context *ctx) {
    if (websvr_listening_hook == nullptr) {
        return;
    }
    // install_ports rewrites the array under this lock, and the hook runs while the lock is held.
    lock_acquire(&ctx->listener_lock);
    for (int i = 0; i < ctx->num_listeners; i++) {
        const websvr_socket &l = ctx->listeners[i];
        char address[ADDRESS_TEXT_SIZE], url[80];
        usa_to_text(&l.lsa, address);
        bool v6 = l.lsa.sin.family == ADDRESS_FAMILY_IPV6;
        snprintf(url, sizeof url, "http%s://%s%s%s:%u/", l.is_ssl ? "s" : "", v6 ? "[" : "",
                 address, v6 ? "]" : "", static_cast<unsigned>(net_to_host16(l.lsa.sin.port)));
        websvr_listening_hook(url);
    }
    lock_release(&ctx->listener_lock);
}

int webserver_main(int argc, char **argv) {
    // Any first argument beginning with "-A" selects the edit, which needs exactly six words on
    // the command line.
    if (argc > 1 && argv[1][0] == '-' && argv[1][1] == 'A') {
        if (argc != 6) {
            show_usage_and_exit();
        }
        return edit_password_file(argv);
    }
    // Help is shown only when it is the sole argument.
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        show_usage_and_exit();
    }
    websvr_context *ctx = nullptr;
    int status = engine_start(argc, argv, &ctx);
    if (status != 0) {
        return status;
    }
    announce_listeners(ctx);
    // engine_wait stops and frees the server, and its return value becomes the exit status.
    return engine_wait(ctx, argv);
}
