// options - the option table, configuration file and command line.
#pragma once

#include "webserver/websvr.h"

typedef int (*option_setter)(websvr_context *ctx, const char *value);

struct option_row {
    const char *name;
    const char *description;
    const char *default_value;
    int slot;
    option_setter setter;
};

extern const option_row option_table[NUM_OPTIONS];

// The row of the option with exactly this name, or null.
const option_row *find_option(const char *name);

// Acquire / release one option slot's lock, logging a failure and going on.
void lock_option(websvr_context *ctx, int slot);
void unlock_option(websvr_context *ctx, int slot);

// Reading an option while the server runs: the administration page may
// replace (and free) a value at any moment, so each read copies or tests the
// value under its slot's lock.
struct option_copy {
    char *text; // private copy, or null when the option is unset
    option_copy(websvr_context *ctx, int slot);
    ~option_copy();
    option_copy(const option_copy &) = delete;
    option_copy &operator=(const option_copy &) = delete;
};
bool option_is_set(websvr_context *ctx, int slot);
bool option_is_true(websvr_context *ctx, int slot);
bool option_matches_extension(websvr_context *ctx, int slot, const char *path);

// Reads the configuration file and the command line and applies them, the
// log options first. Every fault (a line not understood, a refused value) is
// written to standard error and the error log; then the result is -1.
int process_command_line(websvr_context *ctx, char **argv);
[[noreturn]] void show_usage_and_exit();
int webserver_main(int argc, char **argv);
// Reads the configuration as webserver_main would and validates every value
// without starting anything: prints "configuration ok" (exit status 0) or one
// line per fault on standard error (1). argv as webserver_main's.
int webserver_check(int argc, char **argv);

// The host's run flag: webserver_main serves while it is non-zero.
extern volatile int websvr_run_flag;
// Set by a host that shows where the server listens: webserver_main calls it
// with each address ("http://127.0.0.1:8888/") once the listeners are open.
extern void (*websvr_listening_hook)(const char *url);
