// config_file - reading crvnwebserver.conf and the server's command line.
#include "webserver/config/config_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/strings.h"
#include "webserver/config/config.h"
#include "webserver/config/option_table.h"

constexpr const char *CONFIG_FILE_NAME = "crvnwebserver.conf";
// Settings of the command line come after every line of the file.
constexpr config_order COMMAND_LINE_ORDER = 1 << 24;
// What a server without "ports" listens on.
constexpr const char *DEFAULT_PORTS = "8080";

// path up to and including its last separator; empty when it has none.
static std::string folder_of(const char *path) {
    const char *slash = strrchr(path, PLATFORM_SEPARATOR);
    const char *forward = strrchr(path, '/');
    if (forward != nullptr && (slash == nullptr || forward > slash)) {
        slash = forward;
    }
    return slash != nullptr ? std::string(path, static_cast<size_t>(slash - path + 1)) : "";
}

// The configuration file beside the program: in the folder of the program
// file itself, so that a link to it (/usr/sbin/crvnwebserver) finds the file
// beside the program it leads to, and a start through the search path (a
// bare name) the file beside the program that runs. A named program that is
// no file: argv[0] up to and including its last separator.
static std::string default_config_path(const char *program) {
    std::string path = folder_of(program);
    char real[PATH_BUFFER_SIZE];
    if (path.empty() && get_program_directory(real) != nullptr) {
        path = std::string(real) + PLATFORM_SEPARATOR;
    } else if (!path.empty() && file_full_path(program, real) == 0) {
        path = folder_of(real);
    }
    path += CONFIG_FILE_NAME;
    // As long a name as the system takes, no longer.
    return path.size() < PATH_BUFFER_SIZE ? path : CONFIG_FILE_NAME;
}

void print_escaped_line(FILE *fp, const char *prefix, const std::string &text,
                        const char *suffix) {
    fputs(prefix, fp);
    write_escaped(fp, text.c_str(), text.size());
    fputs(suffix, fp);
    fputc('\n', fp);
}

static bool is_empty_line(const char *line) {
    return line[0] == '#' || line[0] == '\n' || (line[0] == '\r' && line[1] == '\n');
}

static bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

int parse_config_line(const char *line, char *name, char *value) {
    static_assert(CONFIG_LINE_SIZE == 512, "the widths below assume 511-byte lines");
    if (is_empty_line(line)) {
        return 0;
    }
    if (sscanf(line, "%511s %511[^\r\n#]", name, value) != 2) {
        return -1;
    }
    // "dir_list yes # listings" means "yes".
    size_t len = strlen(value);
    while (len > 0 && is_blank(value[len - 1])) {
        value[--len] = '\0';
    }
    return 1;
}

// Why parse_config_line refused a line.
static std::string invalid_line_reason(const char *line) {
    char name[CONFIG_LINE_SIZE];
    if (sscanf(line, "%511s", name) != 1) {
        return "blanks only";
    }
    return std::string("no value after ") + name;
}

static void read_config_file(FILE *fp, const std::string &path, config_source *out) {
    char line[CONFIG_LINE_SIZE], name[CONFIG_LINE_SIZE], value[CONFIG_LINE_SIZE];
    for (int line_no = 1; fgets(line, sizeof line, fp) != nullptr; line_no++) {
        std::string where = path + ": line " + std::to_string(line_no);
        config_order order = line_no;
        int parsed = parse_config_line(line, name, value);
        if (parsed == 0) {
            continue;
        }
        if (parsed < 0) {
            out->problems.push_back({order, where + " is invalid: " + invalid_line_reason(line)});
        } else if (find_option(name) == nullptr) {
            out->problems.push_back({order, where + ": no such option: " + name});
        } else {
            out->items.push_back({name, value, where, order});
        }
    }
}

int check_command_line(char **argv) {
    int i = 1;
    for (; argv[i] != nullptr && argv[i][0] == '-'; i += 2) {
        if (find_option(&argv[i][1]) == nullptr) {
            print_escaped_line(stderr, "unknown option ", argv[i]);
            show_usage_and_exit();
        }
        if (argv[i + 1] == nullptr) {
            print_escaped_line(stderr, "option ", argv[i], " needs a value");
            show_usage_and_exit();
        }
    }
    if (argv[i] != nullptr && argv[i + 1] != nullptr) {
        print_escaped_line(stderr, "unexpected argument ", argv[i + 1]);
        show_usage_and_exit();
    }
    return i;
}

void read_config_source(char **argv, bool announce, config_source *out) {
    int file_arg = check_command_line(argv);
    bool named = argv[file_arg] != nullptr;
    std::string path =
        named ? argv[file_arg] : default_config_path(argv[0] != nullptr ? argv[0] : "");
    out->path = path;

    FILE *fp = file_open(path.c_str(), "r");
    if (fp == nullptr) {
        // A missing default file is no fault for a start: the defaults and
        // the command line make the configuration. A check says so.
        if (named) {
            out->problems.push_back(
                {0, "cannot open config file " + path + ": " + strerror(errno)});
        } else {
            out->default_missing = strerror(errno);
        }
    } else {
        if (announce) {
            print_escaped_line(stdout, "Loading config file ", path);
        }
        read_config_file(fp, path, out);
        fclose(fp);
        out->file_read = true;
    }
    for (int i = 1; i < file_arg; i += 2) {
        out->items.push_back({&argv[i][1], argv[i + 1], std::string("command line ") + argv[i],
                              COMMAND_LINE_ORDER + i});
    }
}

void config_source_texts(const config_source &src, const char *texts[NUM_OPTION_SLOTS],
                         const config_setting *given_by[NUM_OPTION_SLOTS],
                         char root_buffer[PATH_BUFFER_SIZE]) {
    for (int slot = 0; slot < NUM_OPTION_SLOTS; slot++) {
        texts[slot] = nullptr;
        given_by[slot] = nullptr;
    }
    for (const option_row &row : option_table) {
        texts[row.slot] = row.default_value;
    }
    texts[OPT_ROOT] = get_program_directory(root_buffer) != nullptr ? root_buffer : ".";
    texts[OPT_PORTS] = DEFAULT_PORTS;
    for (const config_setting &setting : src.items) {
        int slot = find_option(setting.name.c_str())->slot;
        texts[slot] = setting.value.c_str();
        given_by[slot] = &setting;
    }
}

void add_setting_problem(void *data, int slot, const char *message) {
    setting_problems *p = static_cast<setting_problems *>(data);
    const config_setting *setting = p->given_by[slot];
    if (setting == nullptr) {
        p->lines->push_back({CONFIG_ORDER_LAST, message});
        return;
    }
    // The line names the option and the value, where the reason does not.
    std::string line = setting->where + ": ";
    if (strstr(message, setting->value.c_str()) == nullptr) {
        line += setting->name + " " + setting->value + ": ";
    }
    p->lines->push_back({setting->order, line + message});
}

config *build_config_source(const config_source &src, std::vector<config_problem> *problems) {
    const char *texts[NUM_OPTION_SLOTS];
    const config_setting *given_by[NUM_OPTION_SLOTS];
    char root[PATH_BUFFER_SIZE];
    config_source_texts(src, texts, given_by, root);
    setting_problems report_to = {given_by, problems};
    config_report report = {add_setting_problem, &report_to};
    return config_build(texts, &report, CONFIG_CHECK_ALL);
}

void check_config_source(const config_source &src, std::vector<config_problem> *problems) {
    config_release(build_config_source(src, problems));
}

void sort_problems(std::vector<config_problem> *problems) {
    std::stable_sort(
        problems->begin(), problems->end(),
        [](const config_problem &a, const config_problem &b) { return a.order < b.order; });
}
