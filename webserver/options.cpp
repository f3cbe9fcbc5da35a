// options - the option table, its setters, the configuration file, the
// command line and the server's main routine.
#include "webserver/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/strings.h"
#include "platform/threads.h"
#include "webserver/auth.h"
#include "webserver/config.h"
#include "webserver/config_file.h"
#include "webserver/dispatch.h"
#include "webserver/engine.h"
#include "webserver/format.h"
#include "webserver/log.h"
#include "webserver/reload.h"
#include "webserver/tls.h"
#include "webserver/workers.h"

// The hook stays null unless a host sets it, and while it is null announce_listeners does nothing.
void (*websvr_listening_hook)(const char *url) = nullptr;

// The log, certificate and admin-page setters read their text from the incoming record next. They
// run before that record is published, while ctx->options still holds the old values.
static int set_access_log_option(websvr_context *ctx, const config *next) {
    return open_log_file(ctx, &ctx->access_log, next->texts[OPT_ACCESS_LOG]);
}

static int set_error_log_option(websvr_context *ctx, const config *next) {
    return open_log_file(ctx, &ctx->error_log, next->texts[OPT_ERROR_LOG]);
}

static int set_activity_log_option(websvr_context *ctx, const config *next) {
    return open_log_file(ctx, &ctx->activity_log, next->texts[OPT_ACTIVITY_LOG]);
}

static int set_ssl_cert_option(websvr_context *ctx, const config *next) {
    return set_ssl_option(ctx, next->texts[OPT_SSL_CERTIFICATE]);
}

static int set_admin_page_option(websvr_context *ctx, const config *next) {
    return set_admin_uri_option(ctx, next->texts[OPT_ADMIN_URI]);
}

// The order of the rows is the order of the usage text and the admin page.
const option_row option_table[NUM_OPTIONS] = {
    {"root", "\tWeb root directory", nullptr, OPT_ROOT, nullptr, OPTION_DIRECTORY, false},
    {"index_files", "Index files", "index.html,index.htm,index.cgi", OPT_INDEX_FILES, nullptr,
     OPTION_WORDS, false},
    {"ssl_cert", "SSL certificate file", nullptr, OPT_SSL_CERTIFICATE, set_ssl_cert_option,
     OPTION_FILE, true},
    {"ports", "Listening ports", nullptr, OPT_PORTS, set_ports_option, OPTION_PORTS, true},
    {"dir_list", "Directory listing", "yes", OPT_DIR_LIST, nullptr, OPTION_YES_NO, false},
    {"protect", "URI to htpasswd mapping", nullptr, OPT_PROTECT, nullptr, OPTION_KEY_VALUES,
     false},
    {"cgi_ext", "CGI extensions", ".cgi,.pl,.php", OPT_CGI_EXTENSIONS, nullptr, OPTION_WORDS,
     false},
    {"cgi_interp", "CGI interpreter to use with all CGI scripts", nullptr, OPT_CGI_INTERPRETER,
     nullptr, OPTION_TEXT, false},
    {"cgi_env", "Custom CGI enviroment variables", nullptr, OPT_CGI_ENV, nullptr,
     OPTION_KEY_VALUES, false},
    {"ssi_ext", "SSI extensions", ".shtml,.shtm", OPT_SSI_EXTENSIONS, nullptr, OPTION_WORDS,
     false},
    {"auth_realm", "Authentication domain name", "mydomain.com", OPT_AUTH_REALM, nullptr,
     OPTION_TEXT, false},
    {"auth_gpass", "Global passwords file", nullptr, OPT_AUTH_GPASSWD, nullptr, OPTION_FILE,
     false},
    {"auth_PUT", "PUT,DELETE auth file", nullptr, OPT_AUTH_PUT, nullptr, OPTION_TEXT, false},
    {"access_log", "Access log file", nullptr, OPT_ACCESS_LOG, set_access_log_option,
     OPTION_TEXT, false},
    {"error_log", "Error log file", nullptr, OPT_ERROR_LOG, set_error_log_option, OPTION_TEXT,
     false},
    {"activity_log", "Activity/Debug log file", nullptr, OPT_ACTIVITY_LOG,
     set_activity_log_option, OPTION_TEXT, false},
    {"aliases", "Path=URI mappings", nullptr, OPT_ALIASES, nullptr, OPTION_KEY_VALUES, false},
    {"admin_uri", "Administration page URI", nullptr, OPT_ADMIN_URI, set_admin_page_option,
     OPTION_TEXT, true},
    {"admin_open", "Serve the administration page without a password (yes/no)", "no",
     OPT_ADMIN_OPEN, nullptr, OPTION_YES_NO, false},
    {"acl", "\tAllow/deny IP addresses/subnets", nullptr, OPT_ACL, nullptr, OPTION_ACL, true},
    {"max_threads", "Maximum simultaneous threads to spawn", "100", OPT_MAX_THREADS, nullptr,
     OPTION_THREAD_COUNT, true},
    {"idle_time", "Time in seconds connection stays idle", "10", OPT_IDLE_TIME, nullptr,
     OPTION_SECONDS, false},
    {"mime_types", "Comma separated list of ext=mime_type pairs", nullptr, OPT_MIME_TYPES,
     nullptr, OPTION_KEY_VALUES, false},
    {"keep_alive", "Keep connections open between requests (yes/no)", "no", OPT_KEEP_ALIVE,
     nullptr, OPTION_YES_NO, false},
    {"keep_alive_timeout", "Seconds an open connection waits for its next request", "5",
     OPT_KEEP_ALIVE_TIMEOUT, nullptr, OPTION_SECONDS, false},
};

// The search is linear with exact, case-sensitive names, so "Ports" finds nothing.
const option_row *find_option(const char *name) {
    for (const option_row &row : option_table) {
        if (strcmp(row.name, name) == 0) {
            return &row;
        }
    }
    return nullptr;
}

// Each option prints as "-name", a tab and its description, followed by its default when it has
// one. A description starting with a tab gets one more tab for alignment. The exit status is 1
// even when help was asked for.
void show_usage_and_exit() {
    fprintf(stderr, "Corvane WebServer (c) the Corvane developers, usage:\n");
    fprintf(stderr, "  -A <htpasswd_file> <realm> <user> <passwd>\n");
    // The program's own switches that take the server's command line.
    fprintf(stderr, "  -check [<config_file>]\tCheck the configuration and exit\n");
    fprintf(stderr, "  -version\tShow the version and exit\n");
    for (const option_row &row : option_table) {
        fprintf(stderr, "  -%s\t%s", row.name, row.description);
        if (row.default_value != nullptr) {
            fprintf(stderr, " (default: \"%s\")", row.default_value);
        }
        fprintf(stderr, "\n");
    }
    exit(1);
}

// Whoever starts the server reads why a start failed here.
constexpr const char *PROGRAM_NAME = "crvnwebserver";

// Each problem goes both to standard error, flushed at once, and to the error log. In
// process_command_line, open_logs_first has already tried to open that log.
static void report_start_problem(websvr_context *ctx, const config_problem &problem) {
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
        // The setter's own first log message is captured as the reason. Capturing ends straight
        // after, so no later message lands in the buffer. Any answer other than 1 counts as a
        // refusal, which keeps the item's order and puts item.where in front of the reason.
        capture_first_message(reason, sizeof reason);
        int result = websvr_set_option(ctx, item.name.c_str(), item.value.c_str());
        capture_first_message(nullptr, 0);
        if (result != 1) {
            problems->push_back({item.order, item.where + ": " + reason});
        }
    }
}

// Faults gather in one list: first those met reading the source, then the log openings, then the
// check or apply of the whole source. All of them are reported, and any single one makes the
// answer -1.
int process_command_line(websvr_context *ctx, char **argv) {
    config_source src;
    read_config_source(argv, true, &src);
    // Named on the page as the file itself, wherever the program was started from.
    copy_bounded(ctx->config_path, src.path.c_str(), sizeof ctx->config_path);
    if (src.file_read) {
        file_full_path(src.path.c_str(), ctx->config_path);
    }
    std::vector<config_problem> problems = src.problems;
    open_logs_first(ctx, src, &problems);
    apply_or_check_config_source(ctx, src, &problems);
    for (const config_problem &problem : problems) {
        report_start_problem(ctx, problem);
    }
    return problems.empty() ? 0 : -1;
}

static int edit_password_file(char **argv) {
    // A context is started only to carry the realm. argv[2] is the password file, argv[3] the
    // realm, argv[4] the user and argv[5] the password, as in the usage text. The context is
    // stopped again whatever the edit answers.
    websvr_context *ctx = websvr_start();
    if (ctx == nullptr) {
        printf("%s\n", "Cannot initialize Webserver context");
        return 1;
    }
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
    lock_acquire(&ctx->listener_lock);
    for (int i = 0; i < ctx->num_listeners; i++) {
        const websvr_socket &l = ctx->listeners[i];
        char dotted[16], url[64];
        ipv4_to_dotted(net_to_host32(l.lsa.sin.addr), dotted);
        snprintf(url, sizeof url, "http%s://%s:%u/", l.is_ssl ? "s" : "", dotted,
                 static_cast<unsigned>(net_to_host16(l.lsa.sin.port)));
        websvr_listening_hook(url);
    }
    lock_release(&ctx->listener_lock);
}

int webserver_main(int argc, char **argv) {
    // Only the first two characters are tested, so "-A" followed by anything selects the password
    // mode. That mode needs exactly five arguments after the program name; otherwise the usage
    // text ends the process.
    if (argc > 1 && argv[1][0] == '-' && argv[1][1] == 'A') {
        if (argc != 6) {
            show_usage_and_exit();
        }
        return edit_password_file(argv);
    }
    // -h and --help act only when they are the sole argument.
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        show_usage_and_exit();
    }
    websvr_context *ctx = nullptr;
    // A nonzero start status becomes the exit status. The listening addresses are announced only
    // after a successful start, and engine_wait then gives the exit status.
    int status = engine_start(argc, argv, &ctx);
    if (status != 0) {
        return status;
    }
    announce_listeners(ctx);
    return engine_wait(ctx, argv);
}
