// netsh stand-in: lists the IPv4 interfaces in netsh's columns, the new
// adapter's among them once the tapinstall stand-in has installed it.
#include "standin_log.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    standin_log_call("netsh", argc, argv);
    if (argc == 5 && strcmp(argv[1], "interface") == 0 && strcmp(argv[2], "ipv4") == 0 &&
        strcmp(argv[3], "show") == 0 && strcmp(argv[4], "interfaces") == 0) {
        FILE *mark = fopen(standin_file("installed").c_str(), "rb");
        puts("");
        puts("Idx     Met         MTU          State                Name");
        puts("---  ----------  ----------  ------------  ---------------------------");
        puts("  1          75  4294967295  connected     Loopback Pseudo-Interface 1");
        if (mark != nullptr) {
            fclose(mark);
            puts("  7          35        1500  disconnected  Ethernet 3");
        }
        puts(" 11          25        1500  connected     Ethernet");
        puts("");
        return 0;
    }
    puts("Ok.");
    return 0;
}
