// files - POSIX file operations behind the UTF-8 path rules shared with the
// Windows backend.
#include "platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/strings.h"

extern const bool FILE_NAMES_IGNORE_CASE = false;
extern const char PLATFORM_SEPARATOR = '/';

constexpr size_t MODE_SIZE = 20;

struct dir_handle {
    DIR *search; // nullptr once the search is exhausted or failed
    dir_entry entry;
};

// The refused path reads as a missing file.
static int checked_path(const char *path, char *out) {
    if (normalize_path(path, out) != 0 || out[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

// A stream over a descriptor already open: no stream is built for a file
// that is not there, the usual case of the password files asked for on
// every request.
static FILE *stream_of(int fd, const char *mode) {
    if (fd < 0) return nullptr;
    FILE *stream = fdopen(fd, mode);
    if (stream == nullptr) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return stream;
}

FILE *file_open(const char *path, const char *mode) {
    char name[PATH_BUFFER_SIZE];
    if (checked_path(path, name) != 0) return nullptr;
    if (strcmp(mode, "r") == 0) return stream_of(open(name, O_RDONLY | O_CLOEXEC), "r");
    // 'e': close-on-exec, so children never inherit our files.
    char flags[MODE_SIZE + 2];
    copy_bounded(flags, mode, MODE_SIZE + 1);
    strcat(flags, "e");
    return fopen(name, flags);
}

FILE *file_open_log(const char *path) {
    char name[PATH_BUFFER_SIZE];
    if (checked_path(path, name) != 0) return nullptr;
    return stream_of(open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR | S_IRGRP),
                     "a");
}

static void fill_info(const struct stat *st, file_info *info) {
    info->is_directory = S_ISDIR(st->st_mode) ? 1 : 0;
    info->size = static_cast<uint64_t>(st->st_size);
    info->modification_time = static_cast<int64_t>(st->st_mtime);
    info->version.device = static_cast<uint64_t>(st->st_dev);
    info->version.index = static_cast<uint64_t>(st->st_ino);
    info->version.written_ns = int64_t{st->st_mtim.tv_sec} * 1000000000 + st->st_mtim.tv_nsec;
    info->version.changed_ns = int64_t{st->st_ctim.tv_sec} * 1000000000 + st->st_ctim.tv_nsec;
}

int file_stat(const char *path, file_info *info) {
    char name[PATH_BUFFER_SIZE];
    if (checked_path(path, name) != 0) return -1;
    struct stat st;
    if (stat(name, &st) != 0) return -1;
    fill_info(&st, info);
    return 0;
}

// One walk of the path instead of two (stat, then open) for the file a
// request serves. Non-blocking, so that a FIFO waits for no writer; the flag
// means nothing to a regular file. What cannot be opened is looked at alone.
int file_stat_open(const char *path, file_info *info, file_descriptor *fd) {
    *fd = INVALID_FILE_DESCRIPTOR;
    char name[PATH_BUFFER_SIZE];
    if (checked_path(path, name) != 0) return -1;
    int opened = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (opened < 0) return file_stat(path, info);
    struct stat st;
    if (fstat(opened, &st) != 0) {
        close(opened);
        return file_stat(path, info);
    }
    fill_info(&st, info);
    if (S_ISREG(st.st_mode)) {
        *fd = opened;
    } else {
        close(opened);
    }
    return 0;
}

// Looking first costs less than a failed open, the usual case. What is
// there is then opened as file_stat_open does: only a regular file, and a
// pipe put there since waits for no writer (the non-blocking flag it leaves
// means nothing to a regular file).
FILE *file_open_temporary() {
    // Made and unlinked at once, in $TMPDIR or /tmp.
    return tmpfile();
}

FILE *file_open_if_present(const char *path, int *present) {
    *present = 0;
    char name[PATH_BUFFER_SIZE];
    if (checked_path(path, name) != 0) return nullptr;
    struct stat st;
    if (stat(name, &st) != 0) {
        *present = errno == ENOENT || errno == ENOTDIR ? 0 : 1;
        return nullptr;
    }
    *present = 1;
    file_info info;
    file_descriptor fd;
    if (!S_ISREG(st.st_mode) || file_stat_open(path, &info, &fd) != 0) return nullptr;
    return fd == INVALID_FILE_DESCRIPTOR ? nullptr : stream_of(static_cast<int>(fd), "r");
}

int file_remove(const char *path) {
    char name[PATH_BUFFER_SIZE];
    if (checked_path(path, name) != 0) return -1;
    return unlink(name) == 0 ? 0 : -1;
}

int file_rename(const char *old_path, const char *new_path) {
    char from[PATH_BUFFER_SIZE];
    char to[PATH_BUFFER_SIZE];
    if (checked_path(old_path, from) != 0 || checked_path(new_path, to) != 0) return -1;
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // File systems without the no-replace flag: check, then move.
    struct stat st;
    if (lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from, to) == 0 ? 0 : -1;
}

int file_replace(const char *old_path, const char *new_path) {
    char from[PATH_BUFFER_SIZE];
    char to[PATH_BUFFER_SIZE];
    if (checked_path(old_path, from) != 0 || checked_path(new_path, to) != 0) return -1;
    return rename(from, to) == 0 ? 0 : -1;
}

int make_directory(const char *path) {
    char name[PATH_BUFFER_SIZE];
    copy_bounded(name, path, sizeof name);
    fix_directory_separators(name);
    return mkdir(name, 0777) == 0 ? 0 : -1;
}

char *get_program_directory(char *out) {
    char full[PATH_BUFFER_SIZE];
    ssize_t n = readlink("/proc/self/exe", full, sizeof full);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof full) return nullptr;
    full[n] = '\0';
    char *slash = strrchr(full, '/');
    if (slash == nullptr) return nullptr;
    *slash = '\0';
    copy_bounded(out, full, PATH_BUFFER_SIZE);
    return out;
}

int file_full_path(const char *path, char *out) {
    char *full = realpath(path, nullptr);
    if (full == nullptr) return -1;
    int result = strlen(full) < PATH_BUFFER_SIZE ? 0 : -1;
    if (result == 0) copy_bounded(out, full, PATH_BUFFER_SIZE);
    free(full);
    return result;
}

int file_seek(FILE *stream, int64_t offset) {
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -1;
}

file_descriptor file_open_read(const char *path) {
    char name[PATH_BUFFER_SIZE];
    if (checked_path(path, name) != 0) return INVALID_FILE_DESCRIPTOR;
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    return fd < 0 ? INVALID_FILE_DESCRIPTOR : fd;
}

int64_t file_read_at(file_descriptor fd, void *buffer, size_t size, int64_t offset) {
    ssize_t n;
    do {
        n = pread(static_cast<int>(fd), buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int64_t>(n);
}

int file_close_descriptor(file_descriptor fd) {
    return close(static_cast<int>(fd)) == 0 ? 0 : -1;
}

file_descriptor file_duplicate_descriptor(file_descriptor fd) {
    int copy = fcntl(static_cast<int>(fd), F_DUPFD_CLOEXEC, 0);
    return copy < 0 ? INVALID_FILE_DESCRIPTOR : copy;
}

dir_handle *dir_open(const char *path) {
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    file_info info;
    if (file_stat(path, &info) != 0) return nullptr;
    if (!info.is_directory) {
        errno = ENOTDIR;
        return nullptr;
    }
    char name[PATH_BUFFER_SIZE];
    if (checked_path(path, name) != 0) return nullptr;
    dir_handle *dir = static_cast<dir_handle *>(malloc(sizeof(dir_handle)));
    if (dir == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    dir->search = opendir(name); // a failed start reads as an empty listing
    dir->entry.d_name[0] = '\0';
    return dir;
}

dir_entry *dir_read(dir_handle *dir) {
    if (dir == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (dir->search != nullptr) {
        struct dirent *found = readdir(dir->search);
        if (found != nullptr) {
            copy_bounded(dir->entry.d_name, found->d_name, sizeof dir->entry.d_name);
            return &dir->entry;
        }
        closedir(dir->search);
        dir->search = nullptr;
    }
    errno = ENOENT;
    return nullptr;
}

int dir_close(dir_handle *dir) {
    if (dir == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int rc = 0;
    if (dir->search != nullptr && closedir(dir->search) != 0) rc = -1;
    free(dir);
    return rc;
}
