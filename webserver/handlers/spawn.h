// spawn - starting a CGI program as a child process with piped standard I/O.
#pragma once

#include "platform/process.h"
#include "webserver/websvr.h"

constexpr int SPAWN_BUFFER_SIZE = 260; // command line and directory

// Why a start failed, for the caller's error response.
struct spawn_failure {
    char command_line[SPAWN_BUFFER_SIZE];
    int error_code;
};

// Starts prog (a file name inside dir) with env_block as its whole
// environment and fd_in / fd_out as its standard input and output. The
// interpreter is "cgi_interp", else the script's "#!" line, else none. On
// success the two descriptors are closed here; on failure they stay open, the
// failure is logged (and described in *failure when given) and
// INVALID_PROCESS is returned.
process_handle spawn_process(websvr_connection *conn, const char *prog, const char *env_block,
                             int fd_in, int fd_out, const char *dir,
                             spawn_failure *failure = nullptr);

// The interpreter named by the first line of the open script text, if it is
// a "#!" line: the rest of the line without trailing white space (leading
// white space kept). Writes "" otherwise.
void read_interpreter_line(FILE *script, char *interp, int size);
