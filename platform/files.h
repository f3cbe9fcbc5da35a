// files - UTF-8 paths, file status, directory enumeration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Every path is handled in a buffer of this many bytes, terminator included.
constexpr size_t PATH_BUFFER_SIZE = 260;

// The platform's own separator: '\\' on Windows, '/' elsewhere.
extern const char PLATFORM_SEPARATOR;
// True where the file system takes names that differ only in case as one
// name, and also drops a name's trailing dots and blanks and reads ':' as a
// stream separator (Windows): one file then answers to many spellings.
extern const bool FILE_NAMES_IGNORE_CASE;

// What tells one version of a file from another without reading it: the
// file itself (device and index; 0 where the system gives none by name)
// and, finer than seconds, the time of its last write and of its last
// change of any kind (its creation on Windows, which keeps no such time).
struct file_version {
    uint64_t device;
    uint64_t index;
    int64_t written_ns; // since 1970-01-01 UTC
    int64_t changed_ns;
};

struct file_info {
    int32_t is_directory;
    uint64_t size;
    int64_t modification_time; // seconds since 1970-01-01 UTC
    file_version version;
};

struct dir_entry {
    char d_name[PATH_BUFFER_SIZE];
};

struct dir_handle; // opaque: the backend's search state and one dir_entry

// Turns every '/' and '\\' into the platform separator and drops separators
// that directly follow one, except at the very start (a network path).
void fix_directory_separators(char *path);

// Bounded copy into out (PATH_BUFFER_SIZE bytes), separator normalisation and
// the refusal of a path whose last byte is a blank, '.', '+' or >= 0x80
// ("Rejecting suspicious path: [%s]" on standard error; out becomes empty).
// Returns 0, or -1 when the path was refused.
int normalize_path(const char *path, char *out);

FILE *file_open(const char *path, const char *mode);
// A log file opened for appending. One it creates is readable by its owner
// and group only (0640 where files have modes): logs hold client addresses.
FILE *file_open_log(const char *path);
// A new file for reading and writing in the system's folder for temporary
// files, gone once closed (or when the process ends); null on failure.
FILE *file_open_temporary();
int file_stat(const char *path, file_info *info);
// A regular file opened for reading as by file_open(path, "r"). nullptr with
// *present 0 when nothing is there; nullptr with *present 1 when something
// is there that cannot be read as a regular file (a folder, a pipe that would
// wait for a writer, a file we may not read).
FILE *file_open_if_present(const char *path, int *present);
int file_remove(const char *path);
// Moves a file; fails if the target exists.
int file_rename(const char *old_path, const char *new_path);
// Moves a file over an existing target in one step (replace on rename).
int file_replace(const char *old_path, const char *new_path);
int make_directory(const char *path);
// Writes the running program's directory (no trailing separator) into out
// (PATH_BUFFER_SIZE bytes); returns out, or nullptr.
char *get_program_directory(char *out);

// The absolute name of an existing file, links resolved, into out
// (PATH_BUFFER_SIZE bytes); 0, or -1 with out untouched.
int file_full_path(const char *path, char *out);

// 64-bit positioning of a stream opened by file_open; 0 or -1.
int file_seek(FILE *stream, int64_t offset);

// Read-only access by descriptor, for files streamed out whole or in
// stretches: no stream object and no buffer of its own. Paths as file_open.
typedef intptr_t file_descriptor;
constexpr file_descriptor INVALID_FILE_DESCRIPTOR = -1;
file_descriptor file_open_read(const char *path);
// Up to size bytes from offset: bytes read, 0 at the end, -1 on failure.
int64_t file_read_at(file_descriptor fd, void *buffer, size_t size, int64_t offset);
int file_close_descriptor(file_descriptor fd);
// A second descriptor of the same open file, closed on its own;
// INVALID_FILE_DESCRIPTOR on failure.
file_descriptor file_duplicate_descriptor(file_descriptor fd);
// Looks at a path as file_stat does and, for a regular file, leaves it open
// for reading in *fd where one system call does both (the caller closes it);
// *fd is INVALID_FILE_DESCRIPTOR otherwise. 0, or -1 as file_stat.
int file_stat_open(const char *path, file_info *info, file_descriptor *fd);

dir_handle *dir_open(const char *path);
dir_entry *dir_read(dir_handle *dir);
int dir_close(dir_handle *dir);
