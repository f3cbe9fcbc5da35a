// program_dir - where crvnnetdrv finds the device-installer tool: the
// directory of its own path, or the current directory.
#include "netdrv/netdrv.h"
#include "netdrv/path_split.h"

#include <cstring>

int locate_program(netdrv_context *ctx, const char *first_word) {
    ctx->program_dir[0] = ctx->work_dir[0] = ctx->tool_path[0] = '\0';
    ctx->tool_path_fits = false;
    if (first_word != nullptr && strchr(first_word, '\\') != nullptr) {
        split_path_parts parts;
        int error = split_path(first_word, &parts);
        if (error != 0) {
            fprintf(ctx->host.out, "Error splitting the path. Error code %d.\n", error);
            return 1;
        }
        // Drive and directory always fit: 2 + 255 bytes.
        snprintf(ctx->program_dir, sizeof ctx->program_dir, "%s%s", parts.drive, parts.dir);
    } else {
        // One byte is kept back for the separator.
        int error = ctx->host.current_directory(ctx->host.user, ctx->program_dir,
                                                sizeof ctx->program_dir - 1);
        if (error != 0) {
            // Without a program directory there is no tool to run.
            fprintf(ctx->host.err, "%s: %s\n", "_getcwd error", strerror(error));
            return 1;
        }
        strcat(ctx->program_dir, "\\");
    }
    size_t length = strlen(ctx->program_dir);
    memcpy(ctx->work_dir, ctx->program_dir, length - 1);
    ctx->work_dir[length - 1] = '\0';
    int n = snprintf(ctx->tool_path, sizeof ctx->tool_path, "%stapinstall", ctx->program_dir);
    ctx->tool_path_fits = n > 0 && static_cast<size_t>(n) < sizeof ctx->tool_path;
    return 0;
}
