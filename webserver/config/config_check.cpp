// config_check - "-check": the configuration read and validated as a start
// would, with nothing bound, opened or started.
#include <cstdio>
#include <string>
#include <vector>

#include "webserver/config/config_file.h"
#include "webserver/config/option_table.h"

int webserver_check(int, char **argv) {
    config_source src;
    read_config_source(argv, false, &src);
    std::vector<config_problem> problems = src.problems;
    check_config_source(src, &problems);
    if (problems.empty()) {
        printf("configuration ok\n");
        return 0;
    }
    sort_problems(&problems);
    for (const config_problem &problem : problems) {
        print_escaped_line(stderr, "", problem.text);
    }
    return 1;
}
