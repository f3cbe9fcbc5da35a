// option_table - the server's options: name, help text, default, value slot
// and how a value is checked. One table serves the usage text, the
// configuration page, the configuration file and websvr_set_option.
#pragma once

#include "webserver/websvr.h"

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
    OPTION_LOOP_COUNT,   // a whole number from 0 to MAX_SERVING_LOOPS
    OPTION_PORTS,        // listening ports
    OPTION_ACL,          // an access list
};

struct option_row {
    const char *name;
    const char *description;
    const char *default_value;
    int slot;
    option_kind kind;
    bool value_required;  // setting no value is refused
};

extern const option_row option_table[NUM_OPTIONS];

// The row of the option with exactly this name, or null.
const option_row *find_option(const char *name);
// Prints the usage text (every option with its help and default) to
// standard error and ends the program with status 1.
[[noreturn]] void show_usage_and_exit();
