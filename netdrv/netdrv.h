// netdrv - crvnnetdrv: installs or removes the virtual network adapter by
// running the device-installer tool and netsh, and names the new interface.
#pragma once

#include <cstddef>
#include <cstdio>

constexpr size_t NETDRV_PROGRAM_DIR_SIZE = 260;
constexpr size_t NETDRV_TOOL_PATH_SIZE = 256;
constexpr size_t NETDRV_TOOL_COMMAND_SIZE = 256;
constexpr size_t NETDRV_NETSH_COMMAND_SIZE = 512;

extern const char NETDRV_BEFORE_LISTING[];
extern const char NETDRV_AFTER_LISTING[];
extern const char NETDRV_USAGE[];

// What the program needs from the system, so that the logic runs against a
// recorder in the tests.
struct netdrv_host {
    // Hands one command line to the command interpreter and waits for it.
    int (*run_command)(void *user, const char *command);
    // Changes the current directory; 0, or the runtime error number.
    int (*change_directory)(void *user, const char *path);
    // Writes the current directory into out; 0, or the runtime error number.
    int (*current_directory)(void *user, char *out, size_t size);
    void *user;
    FILE *out;
    FILE *err;
};

struct netdrv_context {
    netdrv_host host;
    const char *before_path;
    const char *after_path;
    char program_dir[NETDRV_PROGRAM_DIR_SIZE]; // ends with a backslash
    char work_dir[NETDRV_PROGRAM_DIR_SIZE];    // program_dir without it
    char tool_path[NETDRV_TOOL_PATH_SIZE];
    bool tool_path_fits;
};

// The whole program after the host is set up: start-up, then the options in
// order. Returns the exit status.
int netdrv_main(netdrv_context *ctx, int argc, char **argv);

// Start-up: the program directory from the first command-line word (or the
// current directory), the working directory and the tool path. 0, or the exit
// status after the failure was printed.
int locate_program(netdrv_context *ctx, const char *first_word);

void install_adapter(netdrv_context *ctx);
void uninstall_adapter(netdrv_context *ctx);

// Compares the listings taken before and after the installation; renames the
// first interface line that differs. 1 when an interface was found and
// renamed, -1 otherwise.
int find_new_interface(netdrv_context *ctx, const char *before_path, const char *after_path);

// Runs netsh's rename of the interface; 0, or -1 when the command was not run.
int rename_interface(netdrv_context *ctx, const char *name);
