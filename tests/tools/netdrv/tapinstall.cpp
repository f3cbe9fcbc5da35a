// tapinstall stand-in: install adds the adapter (the netsh stand-in then lists
// one more interface) unless the file fail-install exists; remove takes it away.
#include "standin_log.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    standin_log_call("tapinstall", argc, argv);
    std::string installed = standin_file("installed");
    if (argc > 1 && strcmp(argv[1], "remove") == 0) {
        remove(installed.c_str());
    } else if (argc > 1 && strcmp(argv[1], "install") == 0) {
        FILE *fail = fopen(standin_file("fail-install").c_str(), "rb");
        if (fail != nullptr) {
            fclose(fail);
            puts("install failed");
            return 1;
        }
        FILE *mark = fopen(installed.c_str(), "wb");
        if (mark != nullptr) fclose(mark);
    }
    puts("tapinstall done");
    return 0;
}
