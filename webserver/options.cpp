// options - the option table, its setters, the configuration file, the
// command line and the server's main routine.
#include "webserver/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/strings.h"
#include "platform/threads.h"
#include "webserver/auth.h"
#include "webserver/dispatch.h"
#include "webserver/format.h"
#include "webserver/log.h"
#include "webserver/persistence.h"
#include "webserver/tls.h"
#include "webserver/workers.h"

volatile int websvr_run_flag = 1;

constexpr const char *CONFIG_FILE_NAME = "crvnwebserver.conf";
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
    {"keep_alive", "Keep connections open between requests (yes/no)", "no", OPT_KEEP_ALIVE,
     set_keep_alive_option},
    {"keep_alive_timeout", "Seconds an open connection waits for its next request", "5",
     OPT_KEEP_ALIVE_TIMEOUT, set_keep_alive_timeout_option},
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

// The configuration file beside the program: argv[0] up to and including its
// last separator, or the current directory when it has none.
static void default_config_path(websvr_context *ctx, const char *program, char *out, size_t size) {
    const char *slash = strrchr(program, PLATFORM_SEPARATOR);
    const char *forward = strrchr(program, '/');
    if (forward != nullptr && (slash == nullptr || forward > slash)) {
        slash = forward;
    }
    if (slash == nullptr) {
        safe_snprintf(connectionless(ctx), out, size, "%s", CONFIG_FILE_NAME);
    } else {
        safe_snprintf(connectionless(ctx), out, size, "%.*s%s",
                      static_cast<int>(slash - program + 1), program, CONFIG_FILE_NAME);
    }
}

static bool is_empty_line(const char *line) {
    return line[0] == '#' || line[0] == '\n' || (line[0] == '\r' && line[1] == '\n');
}

int parse_config_line(const char *line, char *name, char *value) {
    static_assert(CONFIG_LINE_SIZE == 512, "the widths below assume 511-byte lines");
    if (is_empty_line(line)) {
        return 0;
    }
    return sscanf(line, "%511s %511[^\r\n#]", name, value) == 2 ? 1 : -1;
}

static void load_config_file(websvr_context *ctx, FILE *fp, const char *path) {
    char line[CONFIG_LINE_SIZE], name[CONFIG_LINE_SIZE], value[CONFIG_LINE_SIZE];
    printf("Loading config file %s\n", path);
    for (int line_no = 1; fgets(line, sizeof line, fp) != nullptr; line_no++) {
        int parsed = parse_config_line(line, name, value);
        if (parsed == 0) {
            continue;
        }
        if (parsed < 0) {
            fprintf(stderr, "%s: line %d is invalid\n", path, line_no);
            break;
        }
        if (websvr_set_option(ctx, name, value) != 1) {
            break;
        }
    }
}

void process_command_line(websvr_context *ctx, char **argv) {
    int i = 1;
    for (; argv[i] != nullptr && argv[i][0] == '-'; i += 2) {
        if (argv[i + 1] == nullptr) {
            show_usage_and_exit();
        }
    }
    if (argv[i] != nullptr && argv[i + 1] != nullptr) {
        show_usage_and_exit();
    }

    char default_path[PATH_BUFFER_SIZE];
    bool named = argv[i] != nullptr;
    const char *path = argv[i];
    if (!named) {
        default_config_path(ctx, argv[0] != nullptr ? argv[0] : "", default_path,
                            sizeof default_path);
        path = default_path;
    }

    FILE *fp = file_open(path, "r");
    if (fp == nullptr) {
        if (named) {
            fprintf(stderr, "cannot open config file %s: %s\n", path, strerror(errno));
            return;
        }
    } else {
        load_config_file(ctx, fp, path);
        fclose(fp);
    }

    for (i = 1; argv[i] != nullptr && argv[i][0] == '-'; i += 2) {
        if (websvr_set_option(ctx, &argv[i][1], argv[i + 1]) != 1) {
            break;
        }
    }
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
    process_command_line(ctx, argv);
    // The administration page may already be changing options.
    if (!option_is_set(ctx, OPT_PORTS) && websvr_set_option(ctx, "ports", DEFAULT_PORTS) != 1) {
        return 1;
    }
    // Short steps, so that a stop request is acted on at once.
    while (websvr_run_flag) {
        sleep_milliseconds(100);
    }
    websvr_stop(ctx);
    return 0;
}
