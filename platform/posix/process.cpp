// process - child processes started with posix_spawn, pipes, command streams.
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/strings.h"

constexpr int MAX_WORDS = 64;
constexpr int MAX_ENV = 256;
constexpr int KILL_GRACE_MS = 2000;

int make_pipe(int fds[2]) {
    return pipe2(fds, O_CLOEXEC) == 0 ? 0 : -1;
}

static bool is_executable_file(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// Finds the program the first word names. File actions change directory
// before the program is looked up, so relative names are meant from there: a
// word holding '/' is used as is, a bare name is looked up in PATH and then
// in the working directory.
static bool resolve_program(const char *word, const char *directory, char *out, size_t size) {
    if (strchr(word, '/') != nullptr) {
        snprintf(out, size, "%s", word);
        return true;
    }
    const char *path = getenv("PATH");
    if (path == nullptr || path[0] == '\0') path = "/usr/local/bin:/usr/bin:/bin";
    while (*path != '\0') {
        size_t len = strcspn(path, ":");
        // Only absolute entries: a relative one would change meaning in the child.
        if (len > 0 && path[0] == '/') {
            int n = snprintf(out, size, "%.*s/%s", static_cast<int>(len), path, word);
            if (n > 0 && static_cast<size_t>(n) < size && is_executable_file(out)) return true;
        }
        path += len;
        if (*path == ':') path++;
    }
    bool has_dir = directory != nullptr && directory[0] != '\0';
    snprintf(out, size, "%s/%s", has_dir ? directory : ".", word);
    if (!is_executable_file(out)) return false;
    snprintf(out, size, "./%s", word);
    return true;
}

process_handle process_create(const char *command_line, const char *env_block, int in_fd,
                              int out_fd, const char *directory, int *error_code) {
    char line[4096];
    copy_bounded(line, command_line != nullptr ? command_line : "", sizeof line);
    char *argv[MAX_WORDS + 1];
    int argc = 0;
    char *cursor = line;
    cursor += strspn(cursor, " \t");
    while (*cursor != '\0' && argc < MAX_WORDS) {
        argv[argc++] = split_token(&cursor, " \t");
    }
    argv[argc] = nullptr;

    char *envp[MAX_ENV + 1];
    int envc = 0;
    for (const char *e = env_block; e != nullptr && *e != '\0' && envc < MAX_ENV;
         e += strlen(e) + 1) {
        envp[envc++] = const_cast<char *>(e);
    }
    envp[envc] = nullptr;

    char workdir[PATH_BUFFER_SIZE];
    copy_bounded(workdir, directory != nullptr ? directory : "", sizeof workdir);
    fix_directory_separators(workdir);

    char program[PATH_BUFFER_SIZE * 2];
    int rc;
    if (argc == 0) {
        rc = ENOENT;
    } else if (!resolve_program(argv[0], workdir, program, sizeof program)) {
        rc = ENOENT;
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
        // Only the two pipe ends and standard error reach the child.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        if (workdir[0] != '\0') posix_spawn_file_actions_addchdir_np(&actions, workdir);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        // Its own process group: a terminal interrupt of the server skips it.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                            POSIX_SPAWN_SETPGROUP);
        pid_t pid = 0;
        rc = posix_spawn(&pid, program, &actions, &attr, argv, envp);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc == 0) {
            close(in_fd);
            close(out_fd);
            return static_cast<process_handle>(pid);
        }
    }
    errno = rc;
    if (error_code != nullptr) *error_code = rc;
    return INVALID_PROCESS;
}

int kill_process(process_handle process) {
    if (process == INVALID_PROCESS || process <= 0) return 0;
    pid_t pid = static_cast<pid_t>(process);
    kill(pid, SIGTERM);
    // A child that ignores the polite signal is not allowed to hold a worker.
    for (int waited = 0; waited < KILL_GRACE_MS; waited += 10) {
        pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return 0;
        timespec pause{0, 10 * 1000000L};
        nanosleep(&pause, nullptr);
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return 0;
}

FILE *command_open(const char *command) {
    return popen(command, "re");
}

int command_close(FILE *stream) {
    return pclose(stream);
}

FILE *stream_from_fd(int fd, const char *mode) {
    return fdopen(fd, mode);
}

int close_fd(int fd) {
    return close(fd) == 0 ? 0 : -1;
}
