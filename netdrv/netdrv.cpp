// netdrv - program start: the program directory, then the options in order.
#include "netdrv/netdrv.h"
#include "netdrv/options.h"

const char NETDRV_USAGE[] = "Usage: crvnnetdrv.exe -[i|u] {install|uninstall} \n";

int netdrv_main(netdrv_context *ctx, int argc, char **argv) {
    int status = locate_program(ctx, argc > 0 ? argv[0] : nullptr);
    if (status != 0) return status;
    option_parser parser;
    int letter;
    while ((letter = next_option(&parser, argc, argv, NETDRV_OPTIONS)) != -1) {
        switch (letter) {
        case 'i':
        case 'I':
            install_adapter(ctx);
            break;
        case 'u':
        case 'U':
            uninstall_adapter(ctx);
            break;
        default: // n is accepted but has no action
            fputs(NETDRV_USAGE, ctx->host.out);
            break;
        }
    }
    return 0;
}
