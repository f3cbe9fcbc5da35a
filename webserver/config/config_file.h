// config_file - the configuration as written: the lines of the file and the
// pairs of the command line, each with where it came from, and the faults
// found on the way. Nothing here sets an option.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "webserver/websvr.h"

// Size of a configuration line buffer, its name and its value.
constexpr int CONFIG_LINE_SIZE = 512;

// Where a setting or a fault stands: its line in the file, or after the
// file its place on the command line. Faults are shown in this order.
typedef int config_order;
// The place of a fault no setting explains (a port taken).
constexpr config_order CONFIG_ORDER_LAST = 1 << 30;

struct config_setting {
    std::string name;
    std::string value;
    std::string where; // "<file>: line <n>" or "command line -<name>"
    config_order order;
};

struct config_problem {
    config_order order;
    std::string text; // one plain line, without a line end
};

struct config_source {
    std::string path;                     // the file named, or the one beside the program
    bool file_read = false;               // false when it could not be opened
    std::string default_missing;          // why the unnamed file could not be opened
    std::vector<config_setting> items;    // the file's lines, then the command line's
    std::vector<config_problem> problems; // the lines not understood
};

// Writes prefix, text, suffix and a line end on fp (a terminal, mostly), the
// text's control bytes escaped: a file name or value must not act on the
// terminal.
void print_escaped_line(FILE *fp, const char *prefix, const std::string &text,
                        const char *suffix = "");

// Splits one configuration line (at most CONFIG_LINE_SIZE - 1 bytes) into
// name and value: 1, or 0 for a comment or empty line, -1 when invalid. The
// value ends at a line end or a "#"; blanks before either are not part of it.
int parse_config_line(const char *line, char *name, char *value);

// Reads the command line argv (program path first, null last) and the file
// it names, or the one beside the program. A command line that is not
// understood (an unknown option, an option without value, two file names)
// prints why and the usage, and ends the process. With announce, prints
// "Loading config file <path>" as a start does.
void read_config_source(char **argv, bool announce, config_source *out);
// The command line's own faults (an unknown option, one without a value, a
// second file) end the process with the usage; otherwise the index of the
// file argument (or of its end). Checked before any thread is started, so
// that the exit finds none.
int check_command_line(char **argv);

// The whole configuration src gives, as option texts by slot: the defaults
// (root the program's folder, ports 8080), then each setting in its order,
// the last of an option winning. given_by[slot] is that setting, or null for
// a default. The texts point into src and root_buffer.
void config_source_texts(const config_source &src, const char *texts[NUM_OPTION_SLOTS],
                         const config_setting *given_by[NUM_OPTION_SLOTS],
                         char root_buffer[PATH_BUFFER_SIZE]);

// Faults of the texts config_source_texts gave, as lines naming the setting
// that gave each text: the data of a config_report whose problem function
// is add_setting_problem.
struct setting_problems {
    const config_setting *const *given_by;
    std::vector<config_problem> *lines;
};
void add_setting_problem(void *data, int slot, const char *message);

// The record the whole configuration src gives makes (over the defaults),
// or null with its faults added to problems.
config *build_config_source(const config_source &src, std::vector<config_problem> *problems);

// Checks the whole configuration src gives without applying it: its faults
// (none when it would start) are added to problems.
void check_config_source(const config_source &src, std::vector<config_problem> *problems);

// Puts problems in the order of the lines and switches they concern.
void sort_problems(std::vector<config_problem> *problems);

// Reads the configuration as webserver_main would and validates every value
// without starting anything: prints "configuration ok" (exit status 0) or one
// line per fault on standard error (1). argv as webserver_main's.
int webserver_check(int argc, char **argv);
