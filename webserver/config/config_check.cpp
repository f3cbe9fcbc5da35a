// config_check - "-check": the configuration read and validated as a start
// would, with nothing bound, opened or started. The file checked is named,
// as its full path, so that a check run from anywhere says what it read.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "webserver/config/config_file.h"
#include "webserver/config/option_table.h"

int webserver_check(int, char **argv) {
    config_source src;
    read_config_source(argv, false, &src);
    std::vector<config_problem> problems = src.problems;
    // A start would go on with the defaults; a check of no file is no "ok".
    if (!src.file_read && !src.default_missing.empty()) {
        problems.push_back(
            {0, "cannot open config file " + src.path + ": " + src.default_missing});
    }
    check_config_source(src, &problems);
    if (problems.empty()) {
        char full[PATH_BUFFER_SIZE];
        const char *checked = src.path.c_str();
        if (src.file_read && file_full_path(checked, full) == 0) checked = full;
        print_escaped_line(stdout, "configuration ok: ", checked);
        return 0;
    }
    sort_problems(&problems);
    for (const config_problem &problem : problems) {
        print_escaped_line(stderr, "", problem.text);
    }
    return 1;
}
