// config_check - "-check": the configuration read and validated as a start
// would, with nothing bound, opened or started.
#include <cstdio>
#include <string>
#include <vector>

#include "webserver/config.h"
#include "webserver/config_file.h"
#include "webserver/options.h"

int webserver_check(int, char **argv) {
    config_source src;
    // With announce false there is no "Loading config file" line, so standard output holds only
    // the verdict. A command line that is not understood still ends the process here with the
    // usage.
    read_config_source(argv, false, &src);
    std::vector<std::string> problems = src.problems;
    const char *texts[NUM_OPTION_SLOTS];
    const config_setting *given_by[NUM_OPTION_SLOTS];
    char root[PATH_BUFFER_SIZE];
    config_source_texts(src, texts, given_by, root);
    setting_problems report_to = {given_by, &problems};
    config_report report = {add_setting_problem, &report_to};
    // The record is built with every check on only to gather its faults through report, and it is
    // released at once.
    config_release(config_build(texts, &report, CONFIG_CHECK_ALL));
    if (problems.empty()) {
        printf("configuration ok\n");
        return 0;
    }
    for (const std::string &problem : problems) {
        fprintf(stderr, "%s\n", problem.c_str());
    }
    return 1;
}
