// option_table - the rows of the option table.
#include "webserver/config/option_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The order of the rows is the order of the usage text and the admin page.
const option_row option_table[NUM_OPTIONS] = {
    {"root", "\tWeb root directory", nullptr, OPT_ROOT, OPTION_DIRECTORY, false},
    {"index_files", "Index files", "index.html,index.htm,index.cgi", OPT_INDEX_FILES,
     OPTION_WORDS, false},
    {"ssl_cert", "SSL certificate file", nullptr, OPT_SSL_CERTIFICATE,
     OPTION_FILE, true},
    {"ports", "Listening ports", nullptr, OPT_PORTS, OPTION_PORTS, true},
    {"dir_list", "Directory listing", "yes", OPT_DIR_LIST, OPTION_YES_NO, false},
    {"protect", "URI to htpasswd mapping", nullptr, OPT_PROTECT, OPTION_KEY_VALUES,
     false},
    {"cgi_ext", "CGI extensions", ".cgi,.pl,.php", OPT_CGI_EXTENSIONS, OPTION_WORDS,
     false},
    {"cgi_interp", "CGI interpreter to use with all CGI scripts", nullptr, OPT_CGI_INTERPRETER, OPTION_TEXT, false},
    {"cgi_env", "Custom CGI enviroment variables", nullptr, OPT_CGI_ENV,
     OPTION_KEY_VALUES, false},
    {"ssi_ext", "SSI extensions", ".shtml,.shtm", OPT_SSI_EXTENSIONS, OPTION_WORDS,
     false},
    {"auth_realm", "Authentication domain name", "mydomain.com", OPT_AUTH_REALM,
     OPTION_TEXT, false},
    {"auth_gpass", "Global passwords file", nullptr, OPT_AUTH_GPASSWD, OPTION_FILE,
     false},
    {"auth_PUT", "PUT,DELETE auth file", nullptr, OPT_AUTH_PUT, OPTION_TEXT, false},
    {"access_log", "Access log file", nullptr, OPT_ACCESS_LOG,
     OPTION_TEXT, false},
    {"error_log", "Error log file", nullptr, OPT_ERROR_LOG, OPTION_TEXT,
     false},
    {"activity_log", "Activity/Debug log file", nullptr, OPT_ACTIVITY_LOG, OPTION_TEXT, false},
    {"aliases", "Path=URI mappings", nullptr, OPT_ALIASES, OPTION_KEY_VALUES, false},
    {"admin_uri", "Administration page URI", nullptr, OPT_ADMIN_URI,
     OPTION_TEXT, true},
    {"admin_open", "Serve the administration page without a password (yes/no)", "no",
     OPT_ADMIN_OPEN, OPTION_YES_NO, false},
    {"acl", "\tAllow/deny IP addresses/subnets", nullptr, OPT_ACL, OPTION_ACL, true},
    {"max_threads", "Maximum simultaneous threads to spawn", "100", OPT_MAX_THREADS,
     OPTION_THREAD_COUNT, true},
    {"idle_time", "Time in seconds connection stays idle", "10", OPT_IDLE_TIME,
     OPTION_SECONDS, false},
    {"mime_types", "Comma separated list of ext=mime_type pairs", nullptr, OPT_MIME_TYPES, OPTION_KEY_VALUES, false},
    {"keep_alive", "Keep connections open between requests (yes/no)", "no", OPT_KEEP_ALIVE, OPTION_YES_NO, false},
    {"keep_alive_timeout", "Seconds an open connection waits for its next request", "5",
     OPT_KEEP_ALIVE_TIMEOUT, OPTION_SECONDS, false},
    {"serving_loops", "Connection loops answering requests (0: one per processor core)", "0",
     OPT_SERVING_LOOPS, OPTION_LOOP_COUNT, false},
};

// Goes through the NUM_OPTIONS rows in table order and compares names exactly and case by case
// with strcmp, so the first row with the same name is returned. The name carries no leading "-":
// "ports" finds the ports row, while "-ports", "Ports" or "port" give null.
const option_row *find_option(const char *name) {
    for (const option_row &row : option_table) {
        if (strcmp(row.name, name) == 0) {
            return &row;
        }
    }
    return nullptr;
}

// Prints three fixed lines for the -A, -check and -version switches, then one line per row in
// table order, so the usage text follows the table's order.
void show_usage_and_exit() {
    fprintf(stderr, "Corvane WebServer (c) the Corvane developers, usage:\n");
    fprintf(stderr, "  -A <htpasswd_file> <realm> <user> <passwd>\n");
    // The program's own switches that take the server's command line.
    fprintf(stderr, "  -check [<config_file>]\tCheck the configuration and exit\n");
    fprintf(stderr, "  -version\tShow the version and exit\n");
    for (const option_row &row : option_table) {
        // Some descriptions begin with a tab, such as "\tWeb root directory" after "-root", which
        // lines short names up with the longer ones.
        fprintf(stderr, "  -%s\t%s", row.name, row.description);
        // A row with a null default prints no default part. For root and ports this holds even
        // though config_source_texts supplies the program's folder and 8080 for them. max_threads,
        // for example, prints " (default: \"100\")".
        if (row.default_value != nullptr) {
            fprintf(stderr, " (default: \"%s\")", row.default_value);
        }
        fprintf(stderr, "\n");
    }
    // The status is always 1, whether the usage follows an unknown option or a missing value;
    // [[noreturn]] lets callers place nothing after the call.
    exit(1);
}
