// install - the install and uninstall sequences and the commands they run.
#include "netdrv/netdrv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

const char NETDRV_BEFORE_LISTING[] = "c:\\programdata\\halvard\\corvane\\temp\\before.lst";
const char NETDRV_AFTER_LISTING[] = "c:\\programdata\\halvard\\corvane\\temp\\after.lst";

static const char REMOVE_COMMAND[] = "\"%s\" remove rod0915";
static const char INSTALL_COMMAND[] = "\"%s\" install OemWin10.inf rod0915";
static const char DISABLE_COMMAND[] = "\"%s\" disable rod0915";
static const char LIST_COMMAND[] = "netsh interface ipv4 show interfaces > \"%s\"";
static const char RENAME_COMMAND[] =
    "netsh interface set interface name = \"%s\" newname = \"Corvane\"";

// A command cut to its buffer would run something else: it is not run.
static int run_formatted(netdrv_context *ctx, size_t size, const char *format,
                         const char *argument) {
    char command[NETDRV_NETSH_COMMAND_SIZE];
    if (size > sizeof command) size = sizeof command;
    int n = snprintf(command, size, format, argument);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        fputs("Command too long, not run.\n", ctx->host.out);
        return -1;
    }
    ctx->host.run_command(ctx->host.user, command);
    return 0;
}

static int run_tool(netdrv_context *ctx, const char *format) {
    if (!ctx->tool_path_fits) {
        fputs("Command too long, not run.\n", ctx->host.out);
        return -1;
    }
    return run_formatted(ctx, NETDRV_TOOL_COMMAND_SIZE, format, ctx->tool_path);
}

static void take_listing(netdrv_context *ctx, const char *path) {
    remove(path);
    run_formatted(ctx, NETDRV_NETSH_COMMAND_SIZE, LIST_COMMAND, path);
}

// Inside the quotes cmd takes every byte literally but the quote itself; a
// control byte would end or split the line.
static bool quotable(const char *text) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        if (*p == '"' || *p < 0x20) return false;
    }
    return true;
}

int rename_interface(netdrv_context *ctx, const char *name) {
    if (!quotable(name)) {
        fputs("Unsafe interface name, not renamed.\n", ctx->host.out);
        return -1;
    }
    return run_formatted(ctx, NETDRV_NETSH_COMMAND_SIZE, RENAME_COMMAND, name);
}

void uninstall_adapter(netdrv_context *ctx) {
    run_tool(ctx, REMOVE_COMMAND);
}

// Each command's own failure goes unnoticed: a failed installation shows as
// no new interface in the second listing.
void install_adapter(netdrv_context *ctx) {
    int error = ctx->host.change_directory(ctx->host.user, ctx->work_dir);
    if (error == ENOENT) {
        fprintf(ctx->host.out, "Unable to locate the directory: %s\n", ctx->work_dir);
    } else if (error == EINVAL) {
        fputs("Invalid buffer.\n", ctx->host.out);
    } else if (error != 0) {
        fputs("Unknown error.\n", ctx->host.out);
    }
    run_tool(ctx, REMOVE_COMMAND);
    take_listing(ctx, ctx->before_path);
    run_tool(ctx, INSTALL_COMMAND);
    take_listing(ctx, ctx->after_path);
    if (find_new_interface(ctx, ctx->before_path, ctx->after_path) == 1) {
        run_tool(ctx, DISABLE_COMMAND);
    }
}
