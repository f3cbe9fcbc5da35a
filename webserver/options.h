// options - the option table, configuration file and command line.
#pragma once

#include "webserver/websvr.h"

struct config;

// How an option's text is checked (and parsed) when a record is built.
enum option_kind {
    OPTION_TEXT,         // any text
    OPTION_DIRECTORY,    // an existing directory
    OPTION_FILE,         // an existing file
    OPTION_WORDS,        // a comma list of plain items
    OPTION_KEY_VALUES,   // a comma list of key=value items, both sides non-empty
    OPTION_YES_NO,       // yes or no (true, false, 1 and 0 too)
    OPTION_THREAD_COUNT, // a whole number from 1
    OPTION_SECONDS,      // a whole number from 0
    OPTION_PORTS,        // listening ports
    OPTION_ACL,          // an access list
};

// Brings the live state that an option stands for (listeners, log files,
// TLS context, registered page) in line with a checked record, before it is
// published: 1, or 0 when it cannot (logged), the old state kept.
typedef int (*option_setter)(websvr_context *ctx, const config *next);

struct option_row {
    const char *name;
    const char *description;
    const char *default_value;
    int slot;
    option_setter setter; // null when the text alone is the option
    option_kind kind;
    bool value_required;  // setting no value is refused
};

extern const option_row option_table[NUM_OPTIONS];

// The row of the option with exactly this name, or null.
const option_row *find_option(const char *name);

// Reads the configuration file and the command line and applies them, the
// log options first. Every fault (a line not understood, a refused value) is
// written to standard error and the error log; then the result is -1.
int process_command_line(websvr_context *ctx, char **argv);
[[noreturn]] void show_usage_and_exit();
// The server's own command line: help, the password-file mode, or the server
// run until a stop is requested (engine.h). The process exit status.
int webserver_main(int argc, char **argv);
// Reads the configuration as webserver_main would and validates every value
// without starting anything: prints "configuration ok" (exit status 0) or one
// line per fault on standard error (1). argv as webserver_main's.
int webserver_check(int argc, char **argv);
// Set by a host that shows where the server listens: webserver_main calls it
// with each address ("http://127.0.0.1:8888/") once the listeners are open.
extern void (*websvr_listening_hook)(const char *url);
