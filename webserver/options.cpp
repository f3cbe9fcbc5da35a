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
#include "webserver/config_file.h"
#include "webserver/dispatch.h"
#include "webserver/format.h"
#include "webserver/log.h"
#include "webserver/reload.h"
#include "webserver/tls.h"
#include "webserver/workers.h"

volatile int websvr_run_flag = 1;
void (*websvr_listening_hook)(const char *url) = nullptr;

constexpr const char *DEFAULT_PORTS = "8080";

// Every item must be key=value with both sides non-empty.
static int set_list_option(websvr_context *ctx, const char *value) {
    const char *list = value;
    vec key, val;
    while ((list = next_list_item(list, &key, &val)) != nullptr) {
        if (key.len == 0 || val.len == 0) {
            log_server_error(connectionless(ctx),
                             "Invalid list specified: [%s], expecting key1=value1,key2=value2,...",
                             value);
            return 0;
        }
    }
    return 1;
}

static int set_file_option(websvr_context *, const char *path) {
    file_info info;
    return path != nullptr && file_stat(path, &info) == 0 ? 1 : 0;
}

static int set_max_threads_option(websvr_context *ctx, const char *value) {
    if (value == nullptr) {
        return 0;
    }
    // Read by the master thread without this option's lock.
    __atomic_store_n(&ctx->max_threads, atoi(value), __ATOMIC_RELAXED);
    return 1;
}

static int set_access_log_option(websvr_context *ctx, const char *path) {
    return open_log_file(ctx, &ctx->access_log, path);
}

static int set_error_log_option(websvr_context *ctx, const char *path) {
    return open_log_file(ctx, &ctx->error_log, path);
}

static int set_activity_log_option(websvr_context *ctx, const char *path) {
    return open_log_file(ctx, &ctx->activity_log, path);
}

static int set_ssl_cert_option(websvr_context *ctx, const char *path) {
    return path != nullptr ? set_ssl_option(ctx, path) : 0;
}

static int set_admin_page_option(websvr_context *ctx, const char *uri) {
    return uri != nullptr ? set_admin_uri_option(ctx, uri) : 0;
}

// The order of the rows is the order of the usage text and the admin page.
const option_row option_table[NUM_OPTIONS] = {
    {"root", "\tWeb root directory", nullptr, OPT_ROOT, nullptr},
    {"index_files", "Index files", "index.html,index.htm,index.cgi", OPT_INDEX_FILES, nullptr},
    {"ssl_cert", "SSL certificate file", nullptr, OPT_SSL_CERTIFICATE, set_ssl_cert_option},
    {"ports", "Listening ports", nullptr, OPT_PORTS, set_ports_option},
    {"dir_list", "Directory listing", "yes", OPT_DIR_LIST, nullptr},
    {"protect", "URI to htpasswd mapping", nullptr, OPT_PROTECT, set_list_option},
    {"cgi_ext", "CGI extensions", ".cgi,.pl,.php", OPT_CGI_EXTENSIONS, nullptr},
    {"cgi_interp", "CGI interpreter to use with all CGI scripts", nullptr, OPT_CGI_INTERPRETER,
     nullptr},
    {"cgi_env", "Custom CGI enviroment variables", nullptr, OPT_CGI_ENV, set_list_option},
    {"ssi_ext", "SSI extensions", ".shtml,.shtm", OPT_SSI_EXTENSIONS, nullptr},
    {"auth_realm", "Authentication domain name", "mydomain.com", OPT_AUTH_REALM, nullptr},
    {"auth_gpass", "Global passwords file", nullptr, OPT_AUTH_GPASSWD, set_file_option},
    {"auth_PUT", "PUT,DELETE auth file", nullptr, OPT_AUTH_PUT, nullptr},
    {"access_log", "Access log file", nullptr, OPT_ACCESS_LOG, set_access_log_option},
    {"error_log", "Error log file", nullptr, OPT_ERROR_LOG, set_error_log_option},
    {"activity_log", "Activity/Debug log file", nullptr, OPT_ACTIVITY_LOG, set_activity_log_option},
    {"aliases", "Path=URI mappings", nullptr, OPT_ALIASES, set_list_option},
    {"admin_uri", "Administration page URI", nullptr, OPT_ADMIN_URI, set_admin_page_option},
    {"acl", "\tAllow/deny IP addresses/subnets", nullptr, OPT_ACL, set_acl_option},
    {"max_threads", "Maximum simultaneous threads to spawn", "100", OPT_MAX_THREADS,
     set_max_threads_option},
    {"idle_time", "Time in seconds connection stays idle", "10", OPT_IDLE_TIME, nullptr},
    {"mime_types", "Comma separated list of ext=mime_type pairs", nullptr, OPT_MIME_TYPES,
     set_list_option},
};

const option_row *find_option(const char *name) {
    for (const option_row &row : option_table) {
        if (strcmp(row.name, name) == 0) {
            return &row;
        }
    }
    return nullptr;
}

void show_usage_and_exit() {
    fprintf(stderr, "Corvane WebServer (c) the Corvane developers, usage:\n");
    fprintf(stderr, "  -A <htpasswd_file> <realm> <user> <passwd>\n");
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

// The setter's own explanation of a refused value.
constexpr size_t LOG_REASON_SIZE = 512;

static void report_start_problem(websvr_context *ctx, const std::string &problem) {
    fprintf(stderr, "%s: %s\n", PROGRAM_NAME, problem.c_str());
    log_server_error(connectionless(ctx), "%s", problem.c_str());
}

static bool is_log_option(const std::string &name) {
    return name == "access_log" || name == "error_log" || name == "activity_log";
}

// Applies the items of one kind in their order; a refused value becomes a
// problem naming where it was written, the value and the setter's reason.
static void apply_items(websvr_context *ctx, const config_source &src, bool logs,
                        std::vector<std::string> *problems) {
    for (const config_setting &item : src.items) {
        if (is_log_option(item.name) != logs) {
            continue;
        }
        char reason[LOG_REASON_SIZE];
        capture_first_message(reason, sizeof reason);
        int result = websvr_set_option(ctx, item.name.c_str(), item.value.c_str());
        capture_first_message(nullptr, 0);
        if (result != 1) {
            problems->push_back(item.where + ": " + item.name + " " + item.value + ": " +
                                (reason[0] != '\0' ? reason : "refused"));
        }
    }
}

int process_command_line(websvr_context *ctx, char **argv) {
    config_source src;
    read_config_source(argv, true, &src);
    // The log files first, wherever they are written, so that every later
    // fault reaches the error log.
    std::vector<std::string> problems;
    apply_items(ctx, src, true, &problems);
    problems.insert(problems.begin(), src.problems.begin(), src.problems.end());
    if (problems.empty()) {
        apply_items(ctx, src, false, &problems);
    }
    for (const std::string &problem : problems) {
        report_start_problem(ctx, problem);
    }
    return problems.empty() ? 0 : -1;
}

static int edit_password_file(char **argv) {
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
    lock_option(ctx, OPT_PORTS);
    for (int i = 0; i < ctx->num_listeners; i++) {
        const websvr_socket &l = ctx->listeners[i];
        char dotted[16], url[64];
        ipv4_to_dotted(net_to_host32(l.lsa.sin.addr), dotted);
        snprintf(url, sizeof url, "http%s://%s:%u/", l.is_ssl ? "s" : "", dotted,
                 static_cast<unsigned>(net_to_host16(l.lsa.sin.port)));
        websvr_listening_hook(url);
    }
    unlock_option(ctx, OPT_PORTS);
}

int webserver_main(int argc, char **argv) {
    if (argc > 1 && argv[1][0] == '-' && argv[1][1] == 'A') {
        if (argc != 6) {
            show_usage_and_exit();
        }
        return edit_password_file(argv);
    }
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        show_usage_and_exit();
    }

    websvr_context *ctx = websvr_start();
    if (ctx == nullptr) {
        printf("%s\n", "Cannot initialize Webserver context");
        return 1;
    }
    // A start that cannot do what it was asked does not go on half done.
    if (process_command_line(ctx, argv) != 0 ||
        (!option_is_set(ctx, OPT_PORTS) && websvr_set_option(ctx, "ports", DEFAULT_PORTS) != 1)) {
        websvr_stop(ctx);
        return 1;
    }
    announce_listeners(ctx);
    // Short steps, so that a stop request is acted on at once.
    while (websvr_run_flag) {
        sleep_milliseconds(100);
        serve_host_requests(ctx, argv);
    }
    websvr_stop(ctx);
    return 0;
}
