// system - Windows process, file-sharing and event-log calls.
#include "platform/system.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

int process_is_alive(uint32_t pid) {
    // Reports 1 only when the process can be opened and its exit code is still STILL_ACTIVE. A
    // process that cannot be opened, whether for lack of rights or because it is gone, counts as
    // not alive.
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, (DWORD)pid);
    if (process == nullptr) return 0;
    DWORD code = 0;
    BOOL ok = GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return ok && code == STILL_ACTIVE ? 1 : 0;
}

int program_file_path(char *out, size_t size) {
    DWORD n = GetModuleFileNameA(nullptr, out, (DWORD)size);
    // A return equal to size means the path was cut short to fit, so it counts as a failure, like
    // a zero return.
    return n == 0 || n >= size ? -1 : 0;
}

int env_set(const char *name, const char *value) {
    // _putenv keeps the runtime's copy and the process environment in step;
    // an empty value removes the variable.
    std::string assignment = std::string(name) + "=" + (value != nullptr ? value : "");
    return _putenv(assignment.c_str()) == 0 ? 0 : -1;
}

FILE *file_open_exclusive(const char *path) {
    // The file is created if absent and opened without truncation. _SH_DENYWR keeps other opens
    // from writing while it is held, and _O_NOINHERIT keeps the descriptor out of child processes.
    int fd = _sopen(path, _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _SH_DENYWR,
                    _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    FILE *stream = _fdopen(fd, "r+b");
    // The descriptor is closed when no stream can wrap it, so it does not stay open unreferenced.
    if (stream == nullptr) _close(fd);
    return stream;
}

int file_truncate(FILE *stream, int64_t size) {
    // Buffered writes are flushed first, so they land before the size changes rather than being
    // written past the new end later.
    if (fflush(stream) != 0) return -1;
    return _chsize(_fileno(stream), (long)size) == 0 ? 0 : -1;
}

static HANDLE handle_of(raw_file file) {
    return (HANDLE)file;
}

static raw_file raw_of(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? INVALID_RAW_FILE : (raw_file)handle;
}

raw_file raw_open_read_exclusive(const char *path) {
    // Share mode 0 refuses every other open of the file while this handle lives. A missing file
    // fails rather than being created.
    return raw_of(
        CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

raw_file raw_open_write(const char *path) {
    // OPEN_ALWAYS creates the file if absent and keeps its contents otherwise. Other handles may
    // still read and write it.
    return raw_of(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

long raw_read(raw_file file, void *buffer, size_t size) {
    DWORD n = 0;
    // This is a single ReadFile call. Fewer bytes than asked is not an error, and 0 means the end
    // of the file.
    if (!ReadFile(handle_of(file), buffer, (DWORD)size, &n, nullptr)) return -1;
    return (long)n;
}

long raw_write(raw_file file, const void *buffer, size_t size) {
    size_t done = 0;
    // Loops until every byte is written. A call that writes nothing counts as a failure, so the
    // loop cannot spin forever.
    while (done < size) {
        DWORD n = 0;
        if (!WriteFile(handle_of(file), (const char *)buffer + done, (DWORD)(size - done), &n,
                       nullptr) ||
            n == 0)
            return -1;
        done += n;
    }
    return (long)done;
}

int64_t raw_seek_end(raw_file file) {
    LARGE_INTEGER zero = {};
    LARGE_INTEGER position = {};
    // Moving zero bytes from the end yields the file size as the new position.
    if (!SetFilePointerEx(handle_of(file), zero, &position, FILE_END)) return -1;
    return (int64_t)position.QuadPart;
}

int raw_lock(raw_file file, int64_t offset, int64_t length) {
    // The 64-bit offset and length are each split into low and high DWORDs. For example, an offset
    // of 0x100000010 passes 0x10 and 1.
    return LockFile(handle_of(file), (DWORD)(offset & 0xffffffff), (DWORD)(offset >> 32),
                    (DWORD)(length & 0xffffffff), (DWORD)(length >> 32))
               ? 0
               : -1;
}

int raw_unlock(raw_file file, int64_t offset, int64_t length) {
    return UnlockFile(handle_of(file), (DWORD)(offset & 0xffffffff), (DWORD)(offset >> 32),
                      (DWORD)(length & 0xffffffff), (DWORD)(length >> 32))
               ? 0
               : -1;
}

int raw_close(raw_file file) {
    return CloseHandle(handle_of(file)) ? 0 : -1;
}

int path_kind(const char *path) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return -1;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

int directory_create(const char *path) {
    return CreateDirectoryA(path, nullptr) ? 0 : -1;
}

int system_copy_file(const char *from, const char *to) {
    return CopyFileA(from, to, FALSE) ? 0 : -1;
}

int system_move_file(const char *from, const char *to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) ? 0 : -1;
}

int unique_temp_name(const char *directory, const char *prefix, char *out, size_t size) {
    // _tempnam would prefer the TMP folder over the one asked for, so the
    // name is made here: directory, prefix and a suffix not in use yet.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned counter;
    // The seed mixes the process id with the tick count. counter persists across calls, so each
    // call starts further along the sequence.
    unsigned seed = (unsigned)GetCurrentProcessId() * 2654435761u + GetTickCount();
    size_t length = strlen(directory);
    const char *separator =
        length > 0 && (directory[length - 1] == '\\' || directory[length - 1] == '/') ? "" : "\\";
    for (int attempt = 0; attempt < 1000; attempt++) {
        unsigned n = seed + counter++ * 40503u;
        char suffix[7];
        // Produces six base-36 digits, lowest first. For example, n = 37 yields b, b and then four
        // a, giving the suffix bbaaaa.
        for (int i = 0; i < 6; i++) {
            suffix[i] = letters[n % 36];
            n /= 36;
        }
        suffix[6] = '\0';
        int written = snprintf(out, size, "%s%s%s%s", directory, separator, prefix, suffix);
        if (written < 0 || (size_t)written >= size) return -1;
        // A name counts as free only when the lookup fails with file-not-found; any other result
        // moves on to the next of 1000 candidates. The function returns -1 when all candidates are
        // taken or when the name does not fit in out.
        if (GetFileAttributesA(out) == INVALID_FILE_ATTRIBUTES &&
            GetLastError() == ERROR_FILE_NOT_FOUND)
            return 0;
    }
    return -1;
}

long raise_descriptor_limit() {
    // Sockets have no per-process limit to raise here.
    return -1;
}

int os_family_id() {
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    // Returns 2 for the VER_PLATFORM_WIN32_WINDOWS family. It returns 1 otherwise, including when
    // the version query itself fails.
    if (GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return 2;
    return 1;
}

const char *backend_name() {
    return "win32";
}

int run_hidden(const char *command_line, const char *directory, int flags, int *exit_code,
               int *error_code) {
    *error_code = 0;
    std::string line = command_line; // CreateProcessA may write into it
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process = {};
    DWORD creation =
        (flags & RUN_BELOW_NORMAL) ? BELOW_NORMAL_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS;
    if (flags & RUN_NEW_CONSOLE) creation |= CREATE_NEW_CONSOLE;
    // Handles are not inherited, and the child gets the parent's environment. A nullptr directory
    // means the current one.
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, creation, nullptr, directory,
                        &startup, &process)) {
        *error_code = (int)GetLastError();
        return RUN_START_FAILED;
    }
    int result = RUN_OK;
    // With RUN_NO_WAIT the result is RUN_OK as soon as the child starts, and exit_code is left
    // untouched. exit_code is also untouched when waiting for the child or reading its code fails.
    if (!(flags & RUN_NO_WAIT)) {
        DWORD code = 0;
        if (WaitForSingleObject(process.hProcess, INFINITE) == WAIT_FAILED) {
            *error_code = (int)GetLastError();
            result = RUN_WAIT_FAILED;
        } else if (!GetExitCodeProcess(process.hProcess, &code)) {
            *error_code = (int)GetLastError();
            result = RUN_EXIT_CODE_FAILED;
        } else {
            *exit_code = (int)code;
        }
    }
    // Both handles are closed on every path after a successful start, which does not stop the
    // child.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

int event_log_report(const char *source, int type, int category, int event_id, const char *text) {
    // The source is registered and deregistered around each report, with text as its single
    // insertion string.
    HANDLE log = RegisterEventSourceA(nullptr, source);
    if (log == nullptr) return -1;
    const char *strings[1] = {text};
    BOOL ok = ReportEventA(log, (WORD)type, (WORD)category, (DWORD)event_id, nullptr, 1, 0, strings,
                           nullptr);
    DeregisterEventSource(log);
    return ok ? 0 : -1;
}
