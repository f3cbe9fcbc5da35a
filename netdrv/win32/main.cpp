// main - crvnnetdrv's entry: the runtime library's command interpreter,
// directories and streams behind the installer's logic.
#include "netdrv/netdrv.h"

#include <direct.h>

#include <cerrno>
#include <cstdlib>
#include <string>

// cmd /c strips the first and the last quote of a line that starts with one
// (unless the line is a single quoted program name with a blank in it): one
// more pair around the whole line leaves the command exactly as written, also
// for a tool in a directory such as "C:\Program Files (x86)\...".
static int run_command(void *, const char *command) {
    std::string line = "\"" + std::string(command) + "\"";
    fflush(nullptr); // our output before the command's
    return system(line.c_str());
}

static int change_directory(void *, const char *path) {
    return _chdir(path) == 0 ? 0 : errno;
}

static int current_directory(void *, char *out, size_t size) {
    return _getcwd(out, static_cast<int>(size)) != nullptr ? 0 : errno;
}

int main(int argc, char **argv) {
    netdrv_context ctx = {};
    ctx.host.run_command = run_command;
    ctx.host.change_directory = change_directory;
    ctx.host.current_directory = current_directory;
    ctx.host.out = stdout;
    ctx.host.err = stderr;
    ctx.before_path = NETDRV_BEFORE_LISTING;
    ctx.after_path = NETDRV_AFTER_LISTING;
    return netdrv_main(&ctx, argc, argv);
}
