// system - process liveness, environment, shared-file access modes, file
// copy and move, hidden command execution and the event log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// 1 when the process with this id still runs, else 0 (OpenProcess and
// STILL_ACTIVE on Windows; kill(pid, 0) elsewhere).
int process_is_alive(uint32_t pid);

// The running program's file path into out; 0 or -1.
int program_file_path(char *out, size_t size);

// Sets an environment variable of this process; a value of nullptr removes
// it. 0 or -1.
int env_set(const char *name, const char *value);

// Opens path for reading and writing in binary mode ("r+b"), creating it
// with read and write permission when missing, while denying other writers
// (a share mode on Windows, flock elsewhere). nullptr when the file is held
// by another opener or cannot be opened.
FILE *file_open_exclusive(const char *path);
// Flushes the stream and cuts its file to size bytes; 0 or -1.
int file_truncate(FILE *stream, int64_t size);

// Raw files with byte-range locks (LockFile; fcntl locks elsewhere).
typedef intptr_t raw_file;
constexpr raw_file INVALID_RAW_FILE = -1;
// An existing file for reading that nobody else may open meanwhile.
raw_file raw_open_read_exclusive(const char *path);
// A file for writing, created when missing, shared with other writers.
raw_file raw_open_write(const char *path);
// Bytes read or written, -1 on failure.
long raw_read(raw_file file, void *buffer, size_t size);
long raw_write(raw_file file, const void *buffer, size_t size);
// Moves to the end; the new position, or -1.
int64_t raw_seek_end(raw_file file);
// Exclusive lock of a byte range without waiting; 0, or -1 when the range
// is held by someone else or the call fails.
int raw_lock(raw_file file, int64_t offset, int64_t length);
int raw_unlock(raw_file file, int64_t offset, int64_t length);
int raw_close(raw_file file);

// 1 for a directory, 0 for another kind of file, -1 when missing or not
// readable.
int path_kind(const char *path);
// Creates one directory (CreateDirectoryA; mkdir elsewhere); 0 or -1 with
// the reason in last_system_error().
int directory_create(const char *path);

// CopyFileA replacing an existing target; 0 or -1.
int system_copy_file(const char *from, const char *to);
// MoveFileExA with replace-existing and copy-allowed (rename elsewhere);
// 0 or -1.
int system_move_file(const char *from, const char *to);

// A file name in directory that does not exist yet: the directory, prefix
// and six letters or digits, into out; 0 or -1.
int unique_temp_name(const char *directory, const char *prefix, char *out, size_t size);

// Raises the process's soft limit of open descriptors to its hard limit
// (RLIMIT_NOFILE; nothing to do on Windows, which has no such limit): the
// limit now in force, or -1 when it cannot be read.
long raise_descriptor_limit();

// 2 on the Windows 9x family, else 1.
int os_family_id();
// "win32" or "posix".
const char *backend_name();

// Command execution with a hidden window. The command line runs as given
// (CreateProcessA; /bin/sh -c elsewhere) in directory (nullptr: the current
// one).
enum {
    RUN_NEW_CONSOLE = 1,  // own console (own session elsewhere)
    RUN_BELOW_NORMAL = 2, // below-normal priority
    RUN_NO_WAIT = 4,      // do not wait; the exit code is not read
};
enum {
    RUN_OK = 0,
    RUN_START_FAILED = -1,
    RUN_WAIT_FAILED = -2,
    RUN_EXIT_CODE_FAILED = -3,
};
// Returns one of the RUN_ results; on failure *error_code holds the system
// error code. Without RUN_NO_WAIT waits without limit and stores the exit
// code.
int run_hidden(const char *command_line, const char *directory, int flags, int *exit_code,
               int *error_code);

// Event-log types.
enum { EVENT_ERROR = 1, EVENT_WARNING = 2, EVENT_INFORMATION = 4 };
// One event with text as its only string under the source name
// (RegisterEventSourceA / ReportEventA; syslog elsewhere); 0 or -1.
int event_log_report(const char *source, int type, int category, int event_id, const char *text);
