// config_check - "-check": the configuration read and validated as a start
// would, with nothing bound, opened or started.
#include <cstdio>
#include <string>
#include <vector>

#include "webserver/config_file.h"
#include "webserver/options.h"

int webserver_check(int, char **argv) {
    config_source src;
    read_config_source(argv, false, &src);
    std::vector<std::string> problems = src.problems;
    if (problems.empty()) {
        printf("configuration ok\n");
        return 0;
    }
    for (const std::string &problem : problems) {
        fprintf(stderr, "%s\n", problem.c_str());
    }
    return 1;
}
