// system - POSIX twins of the Windows process, file-sharing and event-log calls.
#include "platform/system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

// A process that has exited but is not yet collected (a zombie) still
// answers kill(); like an ended Windows process it no longer counts.
static bool is_zombie(uint32_t pid) {
    char path[64];
    // The stat file of /proc/<pid>; a process that is already gone has none.
    snprintf(path, sizeof path, "/proc/%u/stat", (unsigned)pid);
    FILE *stat_file = fopen(path, "r");
    // No stat file counts as not a zombie, so the kill() result alone decides.
    if (stat_file == nullptr) return false;
    char line[512];
    bool zombie = false;
    if (fgets(line, sizeof line, stat_file) != nullptr) {
        // "pid (name) state ...": the name may hold blanks and parentheses.
        const char *end = strrchr(line, ')');
        // The state follows the last ')': for "42 (a) b) Z 1 ...", strrchr finds ") Z", so end[2]
        // is 'Z' and the process is a zombie.
        zombie = end != nullptr && end[1] == ' ' && end[2] == 'Z';
    }
    fclose(stat_file);
    return zombie;
}

int process_is_alive(uint32_t pid) {
    // kill() with pid 0 would reach the whole process group, so 0 is refused.
    if (pid == 0) return 0;
    // Signal 0 only checks existence; EPERM means the process exists but belongs to another user,
    // and any other error means it is gone.
    if (kill((pid_t)pid, 0) != 0 && errno != EPERM) return 0;
    // Otherwise it exists, perhaps belonging to someone else.
    return is_zombie(pid) ? 0 : 1;
}

int program_file_path(char *out, size_t size) {
    if (size == 0) return -1;
    // readlink does not terminate its output, so one byte is kept free; a result that fills size -
    // 1 bytes may be cut short and is refused.
    ssize_t n = readlink("/proc/self/exe", out, size - 1);
    if (n <= 0 || (size_t)n >= size - 1) return -1;
    out[n] = '\0';
    return 0;
}

int env_set(const char *name, const char *value) {
    if (value == nullptr) return unsetenv(name) == 0 ? 0 : -1;
    return setenv(name, value, 1) == 0 ? 0 : -1;
}

FILE *file_open_exclusive(const char *path) {
    // O_CLOEXEC keeps the descriptor and its lock out of programs started by exec; the 0600 mode
    // applies only when the file is created.
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return nullptr;
    // The lock belongs to this open file description and ends with fclose.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    // fdopen failure closes the descriptor, which also drops the flock.
    FILE *stream = fdopen(fd, "r+b");
    if (stream == nullptr) close(fd);
    return stream;
}

int file_truncate(FILE *stream, int64_t size) {
    // Buffered writes must reach the file before its length changes, or a later flush could grow
    // it again.
    if (fflush(stream) != 0) return -1;
    return ftruncate(fileno(stream), (off_t)size) == 0 ? 0 : -1;
}

raw_file raw_open_read_exclusive(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return INVALID_RAW_FILE;
    // flock is advisory: it keeps out only openers that also call flock, such as this function and
    // file_open_exclusive.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return INVALID_RAW_FILE;
    }
    return fd;
}

raw_file raw_open_write(const char *path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    return fd < 0 ? INVALID_RAW_FILE : fd;
}

// Retries on EINTR; a short count is returned as it is, and 0 means end of file.
long raw_read(raw_file file, void *buffer, size_t size) {
    ssize_t n;
    do
        n = read((int)file, buffer, size);
    while (n < 0 && errno == EINTR);
    return (long)n;
}

long raw_write(raw_file file, const void *buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write((int)file, (const char *)buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, so the loop cannot spin for ever.
        if (n <= 0) return -1;
        done += (size_t)n;
    }
    return (long)done;
}

int64_t raw_seek_end(raw_file file) {
    off_t position = lseek((int)file, 0, SEEK_END);
    return position < 0 ? -1 : (int64_t)position;
}

static int set_range_lock(raw_file file, short type, int64_t offset, int64_t length) {
    // fcntl locks belong to the process: a second lock from the same process on a range it already
    // holds succeeds. A length of 0 covers everything from offset onwards.
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = (off_t)offset;
    range.l_len = (off_t)length;
    // F_SETLK, not F_SETLKW, so a range held elsewhere fails at once.
    return fcntl((int)file, F_SETLK, &range) == 0 ? 0 : -1;
}

int raw_lock(raw_file file, int64_t offset, int64_t length) {
    return set_range_lock(file, F_WRLCK, offset, length);
}

int raw_unlock(raw_file file, int64_t offset, int64_t length) {
    return set_range_lock(file, F_UNLCK, offset, length);
}

int raw_close(raw_file file) {
    return close((int)file) == 0 ? 0 : -1;
}

int path_kind(const char *path) {
    struct stat info;
    if (stat(path, &info) != 0) return -1;
    return S_ISDIR(info.st_mode) ? 1 : 0;
}

int directory_create(const char *path) {
    return mkdir(path, 0777) == 0 ? 0 : -1;
}

int system_copy_file(const char *from, const char *to) {
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    struct stat info;
    // open succeeds on a directory opened read-only, so fstat catches that case; in both failure
    // cases errno becomes EISDIR.
    if (fstat(in, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(in);
        errno = EISDIR;
        return -1;
    }
    // A new target takes the source's permission bits; O_TRUNC empties an existing target.
    int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 0777);
    if (out < 0) {
        int saved = errno;
        close(in);
        errno = saved;
        return -1;
    }
    char buffer[4096];
    int result = 0;
    for (;;) {
        long n = raw_read(in, buffer, sizeof buffer);
        if (n == 0) break;
        // A short write counts as failure.
        if (n < 0 || raw_write(out, buffer, (size_t)n) != n) {
            result = -1;
            break;
        }
    }
    // errno from the copy loop survives both closes; a failing close of the target still marks the
    // copy as failed.
    int saved = errno;
    close(in);
    if (close(out) != 0) result = -1;
    errno = saved;
    return result;
}

int system_move_file(const char *from, const char *to) {
    // rename replaces the target, but fails across file systems (EXDEV).
    return rename(from, to) == 0 ? 0 : -1;
}

int unique_temp_name(const char *directory, const char *prefix, char *out, size_t size) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // The counter persists across calls, so each attempt and each later call in the process moves
    // on to another name.
    static unsigned counter;
    unsigned seed = (unsigned)getpid() * 2654435761u;
    for (int attempt = 0; attempt < 1000; attempt++) {
        unsigned n = seed + counter++ * 40503u;
        char suffix[7];
        for (int i = 0; i < 6; i++) {
            // Six base-36 digits, lowest first: n = 37 gives 1, 1, 0... which is "bbaaaa".
            suffix[i] = letters[n % 36];
            n /= 36;
        }
        suffix[6] = '\0';
        const char *separator =
            directory[0] != '\0' && directory[strlen(directory) - 1] == '/' ? "" : "/";
        int length = snprintf(out, size, "%s%s%s%s", directory, separator, prefix, suffix);
        if (length < 0 || (size_t)length >= size) return -1;
        struct stat info;
        // Only a definite ENOENT accepts the name; any other lstat error moves on to the next
        // attempt, up to 1000 of them.
        if (lstat(out, &info) != 0 && errno == ENOENT) return 0;
    }
    return -1;
}

long raise_descriptor_limit() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // RLIM_INFINITY has no count, so it yields -1; when setrlimit fails, the old soft limit is
    // reported.
    return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}

int os_family_id() {
    return 1;
}

const char *backend_name() {
    return "posix";
}

int run_hidden(const char *command_line, const char *directory, int flags, int *exit_code,
               int *error_code) {
    *error_code = 0;
    struct stat info;
    if (directory != nullptr && (stat(directory, &info) != 0 || !S_ISDIR(info.st_mode))) {
        *error_code = errno != 0 ? errno : ENOTDIR;
        return RUN_START_FAILED;
    }
    pid_t child = fork();
    if (child < 0) {
        *error_code = errno;
        return RUN_START_FAILED;
    }
    if (child == 0) {
        if (flags & RUN_NEW_CONSOLE) setsid();
        if (flags & RUN_BELOW_NORMAL) setpriority(PRIO_PROCESS, 0, 5);
        // _exit skips the parent's atexit handlers and stdio buffers that the child inherited.
        if (directory != nullptr && chdir(directory) != 0) _exit(127);
        if (flags & RUN_NO_WAIT) {
            // A detached command must not stay behind as a zombie of ours.
            pid_t grandchild = fork();
            // The middle child exits at once; the orphaned grandchild is collected by the system.
            // Exit code 127 reports that the second fork failed.
            if (grandchild != 0) _exit(grandchild < 0 ? 127 : 0);
        }
        execl("/bin/sh", "sh", "-c", command_line, (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    pid_t reaped;
    do
        reaped = waitpid(child, &status, 0);
    while (reaped < 0 && errno == EINTR);
    if (reaped < 0) {
        *error_code = errno;
        return RUN_WAIT_FAILED;
    }
    // Here the status is that of the middle child, so it only shows whether chdir and the second
    // fork succeeded.
    if (flags & RUN_NO_WAIT) {
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            *error_code = ECHILD;
            return RUN_START_FAILED;
        }
        return RUN_OK;
    }
    if (WIFEXITED(status))
        *exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        *exit_code = 128 + WTERMSIG(status);
    else {
        *error_code = ECHILD;
        return RUN_EXIT_CODE_FAILED;
    }
    return RUN_OK;
}

int event_log_report(const char *source, int type, int category, int event_id, const char *text) {
    (void)category;
    (void)event_id;
    int priority = LOG_INFO;
    // EVENT_INFORMATION and any other type fall through to LOG_INFO.
    if (type == EVENT_ERROR)
        priority = LOG_ERR;
    else if (type == EVENT_WARNING)
        priority = LOG_WARNING;
    // openlog may keep the source pointer, so the log is closed straight after the one message.
    openlog(source, LOG_PID, LOG_USER);
    syslog(priority, "%s", text);
    closelog();
    return 0;
}
