// command - running external commands with a hidden window.
#pragma once

// Bytes of a command line, terminator included.
constexpr unsigned COMMAND_LINE_SIZE = 10240;

// Runs command in the GVHOME directory (read once) and waits for it; the
// exit code goes to *exit_code. 1, or 0 with the reason logged.
int run_in_home(const char *command, int *exit_code);
// Runs "program" arguments (every backslash of program doubled inside the
// quotes) with its own console at below-normal priority and waits; 1 when
// it exits with 0, else 0 with the reason logged.
int execute_and_wait(const char *program, const char *arguments);
// Starts the same command line without waiting; 1, or 0 when it cannot start.
int execute_detached(const char *program, const char *arguments);
// The command line execute_and_wait and execute_detached start, into out
// (COMMAND_LINE_SIZE bytes); 0, or -1 (with the reason logged) without a
// program or when it does not fit.
int build_command_line(const char *program, const char *arguments, char *out);
