// standin_log - shared by the stand-ins: the call log and state files in the
// folder named by CRVN_STANDIN_DIR.
#include "standin_log.h"

#include <cstdio>
#include <cstdlib>

std::string standin_file(const char *name) {
    const char *dir = getenv("CRVN_STANDIN_DIR");
    return std::string(dir != nullptr ? dir : ".") + "\\" + name;
}

void standin_log_call(const char *tool, int argc, char **argv) {
    FILE *log = fopen(standin_file("calls.log").c_str(), "ab");
    if (log == nullptr) return;
    fputs(tool, log);
    for (int i = 0; i < argc; i++)
        fprintf(log, " [%s]", argv[i]);
    fputs("\n", log);
    fclose(log);
}
