// spawn - starting a CGI program as a child process with piped standard I/O.
#include "webserver/handlers/spawn.h"

#include <cctype>
#include <cstring>

#include "platform/files.h"
#include "platform/strings.h"
#include "webserver/config/config.h"
#include "webserver/core/format.h"
#include "webserver/core/log.h"
#include "webserver/config/option_table.h"

void read_interpreter_line(FILE *script, char *interp, int size) {
    char line[SPAWN_BUFFER_SIZE];
    interp[0] = '\0';
    if (fgets(line, sizeof(line), script) == nullptr || line[0] != '#' || line[1] != '!') {
        return;
    }
    size_t n = strlen(line);
    // Trailing white space, including a "\r\n" ending, is stripped, but n > 2 keeps the "#!"
    // itself, so "#!/bin/sh\r\n" leaves "/bin/sh" after the copy below.
    while (n > 2 && isspace(static_cast<unsigned char>(line[n - 1]))) {
        line[--n] = '\0';
    }
    copy_bounded(interp, line + 2, static_cast<size_t>(size));
}

// The interpreter for prog: "cgi_interp" when set, else the "#!" line.
static void choose_interpreter(websvr_connection *conn, const char *prog, const char *dir,
                               char *interp, int size) {
    // An empty "cgi_interp" counts as unset, so the script's own first line is read instead.
    const char *configured = conn->cfg->texts[OPT_CGI_INTERPRETER];
    bool is_set = configured != nullptr && configured[0] != '\0';
    if (is_set) {
        copy_bounded(interp, configured, static_cast<size_t>(size));
    }
    if (is_set) {
        return;
    }

    // Cleared first, so a script that cannot be opened runs with no interpreter.
    interp[0] = '\0';
    char script_path[PATH_BUFFER_SIZE];
    safe_snprintf(conn, script_path, sizeof(script_path), "%s%c%s", dir, PLATFORM_SEPARATOR, prog);
    FILE *script = file_open(script_path, "r");
    if (script != nullptr) {
        read_interpreter_line(script, interp, size);
        fclose(script);
    }
}

process_handle spawn_process(websvr_connection *conn, const char *prog, const char *env_block,
                             int fd_in, int fd_out, const char *dir, spawn_failure *failure) {
    char interp[SPAWN_BUFFER_SIZE];
    choose_interpreter(conn, prog, dir, interp, sizeof(interp));

    // Only the part after the last '/' goes on the command line, as the child starts in dir: prog
    // "cgi/a.pl" with interpreter "/usr/bin/perl" gives "/usr/bin/perl a.pl".
    const char *name = strrchr(prog, '/');
    name = name == nullptr ? prog : name + 1;
    char cmdline[SPAWN_BUFFER_SIZE];
    // With no interpreter the name stands alone, with no leading space.
    safe_snprintf(conn, cmdline, sizeof(cmdline), "%s%s%s", interp, interp[0] ? " " : "", name);

    char directory[SPAWN_BUFFER_SIZE];
    // A local copy, so the separators can be rewritten without touching the caller's dir.
    copy_bounded(directory, dir, sizeof(directory));
    fix_directory_separators(directory);

    int error_code = 0;
    process_handle process =
        process_create(cmdline, env_block, fd_in, fd_out, directory, &error_code);
    // On failure the descriptors stay with the caller, and the command line and error code go to
    // the log and to *failure.
    if (process == INVALID_PROCESS) {
        log_server_error(conn, "%s: CreateProcess(%s): %d", "spawn_process", cmdline, error_code);
        if (failure != nullptr) {
            copy_bounded(failure->command_line, cmdline, sizeof(failure->command_line));
            failure->error_code = error_code;
        }
    }
    return process;
}
