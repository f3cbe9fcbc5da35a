// process - CreateProcess with inherited pipe handles, _pipe, _popen.
#include "platform/process.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/files.h"
#include "platform/strings.h"

constexpr unsigned PIPE_BUFFER_SIZE = 4096;
constexpr size_t COMMAND_LINE_SIZE = 4096;

// Not inheritable: a child gets only the copies made for its standard I/O,
// so it never holds the server's end of its own input (it sees the end).
// Not inheritable: process_create hands the child inheritable copies of its
// own two ends only, so no child holds the far end of its own input (which
// would keep it from ever seeing the end) or the pipes of another request.
int make_pipe(int fds[2]) {
    return _pipe(fds, PIPE_BUFFER_SIZE, _O_BINARY | _O_NOINHERIT) == 0 ? 0 : -1;
}

// An inheritable duplicate of the handle behind a runtime descriptor, or
// nullptr: the child then simply gets no such standard handle.
static HANDLE inheritable_copy(int fd) {
    HANDLE original = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    HANDLE copy = nullptr;
    if (original == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

// UTF-8 to a wide text on the heap; nullptr on failure.
static wchar_t *widen(const char *text, int bytes) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text, bytes, nullptr, 0);
    if (n <= 0) return nullptr;
    wchar_t *out = static_cast<wchar_t *>(malloc(sizeof(wchar_t) * static_cast<size_t>(n)));
    if (out != nullptr && MultiByteToWideChar(CP_UTF8, 0, text, bytes, out, n) != n) {
        free(out);
        out = nullptr;
    }
    return out;
}

static int env_block_bytes(const char *block) {
    const char *p = block;
    while (*p != '\0')
        p += strlen(p) + 1;
    return static_cast<int>(p - block) + 1;
}

process_handle process_create(const char *command_line, const char *env_block, int in_fd,
                              int out_fd, const char *directory, int *error_code) {
    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    memset(&pi, 0, sizeof pi);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = inheritable_copy(in_fd);
    si.hStdOutput = inheritable_copy(out_fd);

    char line[COMMAND_LINE_SIZE];
    copy_bounded(line, command_line != nullptr ? command_line : "", sizeof line);
    char workdir[PATH_BUFFER_SIZE];
    copy_bounded(workdir, directory != nullptr ? directory : "", sizeof workdir);
    fix_directory_separators(workdir);

    wchar_t *wline = widen(line, -1);
    wchar_t *wdir = workdir[0] != '\0' ? widen(workdir, -1) : nullptr;
    wchar_t *wenv = env_block != nullptr ? widen(env_block, env_block_bytes(env_block)) : nullptr;

    BOOL ok = FALSE;
    DWORD error = ERROR_NOT_ENOUGH_MEMORY;
    if (wline != nullptr && (workdir[0] == '\0' || wdir != nullptr) &&
        (env_block == nullptr || wenv != nullptr)) {
        ok = CreateProcessW(nullptr, wline, nullptr, nullptr, TRUE,
                            CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, wenv, wdir, &si,
                            &pi);
        if (!ok) error = GetLastError();
    }
    free(wline);
    free(wdir);
    free(wenv);

    if (si.hStdInput != nullptr) CloseHandle(si.hStdInput);
    if (si.hStdOutput != nullptr) CloseHandle(si.hStdOutput);
    if (!ok) {
        if (error_code != nullptr) *error_code = static_cast<int>(error);
        SetLastError(error);
        return INVALID_PROCESS;
    }
    CloseHandle(pi.hThread);
    _close(in_fd);
    _close(out_fd);
    return reinterpret_cast<process_handle>(pi.hProcess);
}

int kill_process(process_handle process) {
    // The invalid value is also the pseudo-handle of this very process.
    if (process == INVALID_PROCESS || process == 0) return 0;
    HANDLE h = reinterpret_cast<HANDLE>(process);
    TerminateProcess(h, 15);
    CloseHandle(h);
    return 0;
}

FILE *command_open(const char *command) {
    return _popen(command, "r");
}

int command_close(FILE *stream) {
    return _pclose(stream);
}

FILE *stream_from_fd(int fd, const char *mode) {
    return _fdopen(fd, mode);
}

int close_fd(int fd) {
    return _close(fd) == 0 ? 0 : -1;
}
