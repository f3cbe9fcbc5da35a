// files - wide-character file calls behind UTF-8 paths.
#include "platform/files.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "platform/strings.h"
#include "platform/win32/wide_path.h"

// Both constants are declared extern because a const at namespace scope would otherwise have
// internal linkage in C++ and be invisible to other translation units.
extern const bool FILE_NAMES_IGNORE_CASE = true;
extern const char PLATFORM_SEPARATOR = '\\';

// file_open copies at most this many mode characters; any beyond are silently dropped.
constexpr size_t MODE_SIZE = 20;
// 100-nanosecond units from 1601-01-01 to 1970-01-01.
constexpr int64_t UNIX_EPOCH_IN_FILETIME = 116444736000000000LL;

// Holds one found entry ahead of the caller: dir_open fills info with the first match, and each
// dir_read converts that pending info into entry before fetching the next. The pointer dir_read
// returns therefore points into this struct and is overwritten by the following call.
struct dir_handle {
    HANDLE search; // INVALID_HANDLE_VALUE once exhausted or failed
    WIN32_FIND_DATAW info;
    dir_entry entry;
};

// Normalizes the UTF-8 path into a PATH_BUFFER_SIZE buffer, then converts it to UTF-16 in out,
// which must hold WIDE_PATH_SIZE wide characters. Returns 0 or -1.
int path_to_wide(const char *path, wchar_t *out) {
    char name[PATH_BUFFER_SIZE];
    // Cleared first so that, on either failure, callers that ignore the result pass an empty name
    // to the system call rather than leftover text.
    out[0] = L'\0';
    if (normalize_path(path, name) != 0) return -1;
    if (MultiByteToWideChar(CP_UTF8, 0, name, -1, out, static_cast<int>(WIDE_PATH_SIZE)) == 0) {
        out[0] = L'\0';
        return -1;
    }
    return 0;
}

FILE *file_open(const char *path, const char *mode) {
    wchar_t wpath[WIDE_PATH_SIZE];
    wchar_t wmode[MODE_SIZE + 1];
    path_to_wide(path, wpath);
    size_t i = 0;
    // Mode letters are widened one byte at a time; the unsigned char cast keeps bytes above 127
    // from sign-extending into negative wide values.
    for (; i < MODE_SIZE && mode[i] != '\0'; i++)
        wmode[i] = static_cast<unsigned char>(mode[i]);
    wmode[i] = L'\0';
    return _wfopen(wpath, wmode);
}

FILE *file_open_temporary() {
    // The C library's tmpfile() writes to the root of the current drive,
    // which a service may not: the user's (or the system's) temporary folder
    // instead, the file deleted when closed.
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    // GetTempPathW returns the required length, not 0, when the buffer is too small, so a length
    // above MAX_PATH also counts as failure. GetTempFileNameW with 0 as the unique value creates
    // the empty file itself under a unique "crv" name.
    DWORD len = GetTempPathW(MAX_PATH + 1, folder);
    if (len == 0 || len > MAX_PATH || GetTempFileNameW(folder, L"crv", 0, name) == 0) {
        return nullptr;
    }
    // T and D are Microsoft mode flags: a short-lived file, deleted when the stream closes. If the
    // open fails, the empty file GetTempFileNameW made is removed by hand.
    FILE *fp = _wfopen(name, L"w+bTD");
    if (fp == nullptr) DeleteFileW(name);
    return fp;
}

FILE *file_open_if_present(const char *path, int *present) {
    file_info info;
    *present = file_stat(path, &info) == 0 ? 1 : 0;
    // A directory sets present to 1 but returns no stream, so callers can tell "missing" from
    // "there but not a file".
    if (*present == 0 || info.is_directory) return nullptr;
    return file_open(path, "r");
}

// The folder's permissions decide who reads it.
FILE *file_open_log(const char *path) {
    // Mode "a" creates the file if it is absent and puts every write at the end.
    return file_open(path, "a");
}

// 100 ns ticks since 1601.
static int64_t filetime_ticks(FILETIME t) {
    // Joins the two 32-bit halves into one 64-bit tick count.
    return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

int file_stat(const char *path, file_info *info) {
    wchar_t wpath[WIDE_PATH_SIZE];
    path_to_wide(path, wpath);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wpath, GetFileExInfoStandard, &data)) return -1;
    info->is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    // The size is likewise built from two 32-bit halves.
    info->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    int64_t written = filetime_ticks(data.ftLastWriteTime);
    // Moves ticks to the Unix epoch, then divides by 10,000,000 ticks per second. A write at
    // 1970-01-01 00:00:01 is 116444736010000000 ticks: 1 second here and 1,000,000,000 ns below.
    info->modification_time = (written - UNIX_EPOCH_IN_FILETIME) / 10000000;
    // There is no device or index number here, so these are zeroed and file versions differ only
    // by the two times.
    info->version.device = 0;
    info->version.index = 0;
    info->version.written_ns = (written - UNIX_EPOCH_IN_FILETIME) * 100;
    // The creation time serves as the changed time.
    info->version.changed_ns = (filetime_ticks(data.ftCreationTime) - UNIX_EPOCH_IN_FILETIME) * 100;
    return 0;
}

int file_remove(const char *path) {
    wchar_t wpath[WIDE_PATH_SIZE];
    path_to_wide(path, wpath);
    // DeleteFileW removes files only; a directory path returns -1.
    return DeleteFileW(wpath) ? 0 : -1;
}

int file_rename(const char *old_path, const char *new_path) {
    wchar_t from[WIDE_PATH_SIZE];
    wchar_t to[WIDE_PATH_SIZE];
    path_to_wide(old_path, from);
    path_to_wide(new_path, to);
    // MoveFileW fails when new_path already exists; file_replace below overwrites it instead.
    return MoveFileW(from, to) ? 0 : -1;
}

int file_replace(const char *old_path, const char *new_path) {
    wchar_t from[WIDE_PATH_SIZE];
    wchar_t to[WIDE_PATH_SIZE];
    path_to_wide(old_path, from);
    path_to_wide(new_path, to);
    return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}

// Unlike path_to_wide, only separators are fixed here; the path is not normalized. A single level
// is created, so a missing parent or an existing directory gives -1.
int make_directory(const char *path) {
    char name[PATH_BUFFER_SIZE];
    wchar_t wpath[WIDE_PATH_SIZE];
    copy_bounded(name, path, sizeof name);
    fix_directory_separators(name);
    if (MultiByteToWideChar(CP_UTF8, 0, name, -1, wpath, static_cast<int>(WIDE_PATH_SIZE)) == 0)
        return -1;
    return CreateDirectoryW(wpath, nullptr) ? 0 : -1;
}

char *get_program_directory(char *out) {
    wchar_t wpath[WIDE_PATH_SIZE];
    DWORD n = GetModuleFileNameW(nullptr, wpath, static_cast<DWORD>(WIDE_PATH_SIZE));
    // A return equal to the buffer size means the name was truncated, so it is rejected.
    if (n == 0 || n >= WIDE_PATH_SIZE) return nullptr;
    wchar_t *slash = wcsrchr(wpath, L'\\');
    if (slash == nullptr) return nullptr;
    *slash = L'\0';
    if (WideCharToMultiByte(CP_UTF8, 0, wpath, -1, out, static_cast<int>(PATH_BUFFER_SIZE), nullptr,
                            nullptr) == 0)
        return nullptr;
    return out;
}

int file_full_path(const char *path, char *out) {
    wchar_t wpath[WIDE_PATH_SIZE];
    wchar_t full[WIDE_PATH_SIZE];
    if (path_to_wide(path, wpath) != 0) return -1;
    // n at or above the buffer size is the length GetFullPathNameW needed, meaning the buffer was
    // too small.
    DWORD n = GetFullPathNameW(wpath, static_cast<DWORD>(WIDE_PATH_SIZE), full, nullptr);
    // A path that does not exist also returns -1.
    if (n == 0 || n >= WIDE_PATH_SIZE || GetFileAttributesW(full) == INVALID_FILE_ATTRIBUTES)
        return -1;
    char narrow[PATH_BUFFER_SIZE];
    if (WideCharToMultiByte(CP_UTF8, 0, full, -1, narrow, static_cast<int>(PATH_BUFFER_SIZE),
                            nullptr, nullptr) == 0)
        return -1;
    // The result is built in narrow first, so out is changed only on success.
    copy_bounded(out, narrow, PATH_BUFFER_SIZE);
    return 0;
}

int file_seek(FILE *stream, int64_t offset) {
    // The offset is absolute from the start, with 64-bit range.
    return _fseeki64(stream, offset, SEEK_SET) == 0 ? 0 : -1;
}

// The handle of an open file would stand in the way of a rename or delete
// under it here: the path is only looked at.
int file_stat_open(const char *path, file_info *info, file_descriptor *fd) {
    *fd = INVALID_FILE_DESCRIPTOR;
    return file_stat(path, info);
}

file_descriptor file_open_read(const char *path) {
    wchar_t wpath[WIDE_PATH_SIZE];
    path_to_wide(path, wpath);
    // _O_BINARY turns off text translation, so offsets match bytes on disk; _O_NOINHERIT keeps
    // child processes from inheriting the descriptor.
    int fd = _wopen(wpath, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    return fd < 0 ? INVALID_FILE_DESCRIPTOR : fd;
}

// A descriptor is used by one thread at a time: seek and read need no lock.
int64_t file_read_at(file_descriptor fd, void *buffer, size_t size, int64_t offset) {
    int f = static_cast<int>(fd);
    // The seek and the read are two separate calls on the descriptor's shared position.
    if (_lseeki64(f, offset, SEEK_SET) < 0) return -1;
    // _read takes an unsigned count and returns an int, so one call reads at most 0x7fffffff
    // bytes. A short count is returned as is, and 0 means the end of the file.
    unsigned want = size > 0x7fffffffu ? 0x7fffffffu : static_cast<unsigned>(size);
    int n = _read(f, buffer, want);
    return n < 0 ? -1 : static_cast<int64_t>(n);
}

int file_close_descriptor(file_descriptor fd) {
    return _close(static_cast<int>(fd)) == 0 ? 0 : -1;
}

// The copy shares the file position: file_read_at seeks before every read,
// and the two are not read from at once.
file_descriptor file_duplicate_descriptor(file_descriptor fd) {
    // _dup returns -1 on failure, which becomes INVALID_FILE_DESCRIPTOR.
    int copy = _dup(static_cast<int>(fd));
    return copy < 0 ? INVALID_FILE_DESCRIPTOR : copy;
}

dir_handle *dir_open(const char *path) {
    if (path == nullptr) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return nullptr;
    }
    dir_handle *dir = static_cast<dir_handle *>(malloc(sizeof(dir_handle)));
    if (dir == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Two extra wide characters leave room for the backslash and the '*' added below.
    wchar_t wpath[WIDE_PATH_SIZE + 2];
    path_to_wide(path, wpath);
    DWORD attributes = GetFileAttributesW(wpath);
    // A missing path, an unconvertible path (left empty by path_to_wide) or a plain file all
    // return nullptr, with the system's last error left set.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        free(dir);
        return nullptr;
    }
    size_t len = wcslen(wpath);
    // "C:\\logs" becomes "C:\\logs\\*"; "C:\\logs\\" gets only the '*'.
    if (len > 0 && wpath[len - 1] != L'\\') wpath[len++] = L'\\';
    wpath[len++] = L'*';
    wpath[len] = L'\0';
    // A search that fails to start reads as an empty listing.
    dir->search = FindFirstFileW(wpath, &dir->info);
    // The entry name starts empty until the first dir_read.
    dir->entry.d_name[0] = '\0';
    return dir;
}

dir_entry *dir_read(dir_handle *dir) {
    if (dir == nullptr) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return nullptr;
    }
    // Once the search handle is closed, every later call returns nullptr with ERROR_FILE_NOT_FOUND
    // as the last error.
    if (dir->search == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (WideCharToMultiByte(CP_UTF8, 0, dir->info.cFileName, -1, dir->entry.d_name,
                            static_cast<int>(sizeof dir->entry.d_name), nullptr, nullptr) == 0)
        dir->entry.d_name[0] = '\0';
    // When FindNextFileW fails, including when no files are left, the handle is closed here. The
    // entry already converted is still returned this time; the end shows up on the next call.
    if (!FindNextFileW(dir->search, &dir->info)) {
        FindClose(dir->search);
        dir->search = INVALID_HANDLE_VALUE;
    }
    return &dir->entry;
}

int dir_close(dir_handle *dir) {
    if (dir == nullptr) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return -1;
    }
    int rc = 0;
    // The search is closed only if dir_read has not already closed it; the struct is freed either
    // way.
    if (dir->search != INVALID_HANDLE_VALUE && !FindClose(dir->search)) rc = -1;
    free(dir);
    return rc;
}
