// process - child processes with pipes, command interpreter streams.
#pragma once

#include <cstdint>
#include <cstdio>

typedef intptr_t process_handle;
constexpr process_handle INVALID_PROCESS = -1;

// Anonymous pipe as runtime descriptors, read end first; 0 or -1.
int make_pipe(int fds[2]);

// Starts command_line (on POSIX split into words at blanks and executed
// directly) in directory with env_block (name=value texts, each terminated,
// ended by an empty text) as its whole environment and in_fd / out_fd as its
// standard input and output. On success closes in_fd and out_fd in the server.
// On failure returns INVALID_PROCESS, leaves both open and stores the system
// error code in *error_code.
process_handle process_create(const char *command_line, const char *env_block, int in_fd,
                              int out_fd, const char *directory, int *error_code);

// Ends the process (exit code 15 / signal 15), collects it and releases the
// handle; always 0.
int kill_process(process_handle process);

// Runs command through the platform's command interpreter (/bin/sh -c or
// cmd /c) and returns a stream of its standard output.
FILE *command_open(const char *command);
int command_close(FILE *stream);

// Binary stream over a runtime descriptor; closing the stream closes it.
FILE *stream_from_fd(int fd, const char *mode);
int close_fd(int fd);
