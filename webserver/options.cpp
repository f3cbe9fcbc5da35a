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
#include "webserver/config.h"
#include "webserver/dispatch.h"
#include "webserver/engine.h"
#include "webserver/format.h"
#include "webserver/log.h"
#include "webserver/tls.h"
#include "webserver/workers.h"

constexpr const char *CONFIG_FILE_NAME = "crvnwebserver.conf";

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

// Refused values the server must not start without: an access list that
// does not parse would let every client in, and refused ports would leave it
// listening somewhere else than asked.
static bool is_fatal_refusal(const char *name, int result) {
    return result == 0 && (strcmp(name, "acl") == 0 || strcmp(name, "ports") == 0);
}

// "<before><path><after>" on fp, the path with its control bytes escaped.
static void print_path_line(FILE *fp, const char *before, const char *path, const char *after) {
    fputs(before, fp);
    write_escaped(fp, path, strlen(path));
    fputs(after, fp);
}

static int load_config_file(websvr_context *ctx, FILE *fp, const char *path) {
    char line[CONFIG_LINE_SIZE], name[CONFIG_LINE_SIZE], value[CONFIG_LINE_SIZE];
    print_path_line(stdout, "Loading config file ", path, "\n");
    for (int line_no = 1; fgets(line, sizeof line, fp) != nullptr; line_no++) {
        int parsed = parse_config_line(line, name, value);
        if (parsed == 0) {
            continue;
        }
        if (parsed < 0) {
            print_path_line(stderr, "", path, ": line ");
            fprintf(stderr, "%d is invalid\n", line_no);
            break;
        }
        int result = websvr_set_option(ctx, name, value);
        if (is_fatal_refusal(name, result)) {
            return -1;
        }
        if (result != 1) {
            break;
        }
    }
    return 0;
}

int process_command_line(websvr_context *ctx, char **argv) {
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

    safe_snprintf(connectionless(ctx), ctx->config_path, sizeof ctx->config_path, "%s", path);
    FILE *fp = file_open(path, "r");
    if (fp == nullptr) {
        if (named) {
            const char *reason = strerror(errno);
            print_path_line(stderr, "cannot open config file ", path, ": ");
            fprintf(stderr, "%s\n", reason);
            return 0;
        }
    } else {
        // Named on the page as the file itself, wherever the program was started from.
        file_full_path(path, ctx->config_path);
        int loaded = load_config_file(ctx, fp, path);
        fclose(fp);
        if (loaded != 0) {
            return -1;
        }
    }

    for (i = 1; argv[i] != nullptr && argv[i][0] == '-'; i += 2) {
        int result = websvr_set_option(ctx, &argv[i][1], argv[i + 1]);
        if (is_fatal_refusal(&argv[i][1], result)) {
            return -1;
        }
        if (result != 1) {
            break;
        }
    }
    return 0;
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
    websvr_context *ctx = nullptr;
    int status = engine_start(argc, argv, &ctx);
    return status != 0 ? status : engine_wait(ctx);
}
