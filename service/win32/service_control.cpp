// service_control - installing, starting, stopping and removing the service
// through the service control manager; every failure is one message box.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "service/backend.h"
#include "service/host.h"

namespace {

// Size of the buffer for this module's path; command adds 2 bytes to it for quotes.
constexpr DWORD PATH_SIZE = 260;
constexpr DWORD OWN_PROCESS = 0x10;
constexpr DWORD AUTO_START = 2;
constexpr DWORD NORMAL_ERROR_CONTROL = 1;

// Signature of ChangeServiceConfig2A, which set_description looks up at run time.
typedef BOOL(WINAPI *change_config2_fn)(SC_HANDLE, DWORD, LPVOID);

// Shows the message; the %s (if any) is the service error text of code.
void show_failure(const char *format, DWORD code) {
    // Messages longer than 511 characters are cut.
    char text[512];
    snprintf(text, sizeof text, format, service_error_text(code));
    host_show_message(text, MESSAGE_WARNING);
}

// Opens the manager with the requested access. On failure it shows exactly one message (a
// dedicated one for access denied) and returns null, so callers simply return 1.
SC_HANDLE open_service_manager(DWORD access) {
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, access);
    if (scm == nullptr) {
        DWORD code = GetLastError();
        if (code == ERROR_ACCESS_DENIED)
            host_show_message("Access Denied - Are you connected as an administrator?",
                              MESSAGE_WARNING);
        else
            show_failure("fatal error while accessing service control manager: %s", code);
    }
    return scm;
}

// Adds the description only on major version 5 or later, finding the function at run time. Any
// failure leaves the service without a description, silently.
void set_description(SC_HANDLE service) {
    OSVERSIONINFOA version;
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version) || version.dwMajorVersion < 5) return;
    HMODULE advapi = LoadLibraryA("ADVAPI32.DLL");
    if (advapi == nullptr) return;
    auto change = reinterpret_cast<change_config2_fn>(
        reinterpret_cast<void *>(GetProcAddress(advapi, "ChangeServiceConfig2A")));
    if (change != nullptr) {
        SERVICE_DESCRIPTIONA description;
        description.lpDescription = const_cast<char *>(SERVICE_DESCRIPTION_TEXT);
        change(service, SERVICE_CONFIG_DESCRIPTION, &description);
    }
    FreeLibrary(advapi);
}

// The server gave up during its start (a port taken, a refused value): its
// exit status comes back as the service's own exit code.
void show_stopped_while_starting(const SERVICE_STATUS &status) {
    char text[512];
    // The log path is read in this controlling process, from the configuration next to this
    // program, not from the service itself.
    std::string log = configured_error_log();
    // There are four cases. A service-specific code with a configured log names that log; without
    // a log, the text points to the error_log setting; any other nonzero code shows its text; zero
    // shows the bare sentence. A service exit of 3 arrives here as ERROR_SERVICE_SPECIFIC_ERROR
    // with specific code 3.
    if (status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR && !log.empty())
        snprintf(text, sizeof text,
                 "The service stopped while starting (exit status %lu): its error log, %s, "
                 "tells why.",
                 static_cast<unsigned long>(status.dwServiceSpecificExitCode), log.c_str());
    else if (status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR)
        snprintf(text, sizeof text,
                 "The service stopped while starting (exit status %lu): it writes why to an "
                 "error log once crvnwebserver.conf names one (error_log).",
                 static_cast<unsigned long>(status.dwServiceSpecificExitCode));
    else if (status.dwWin32ExitCode != NO_ERROR)
        snprintf(text, sizeof text, "The service stopped while starting: %s",
                 service_error_text(status.dwWin32ExitCode));
    else
        snprintf(text, sizeof text, "The service stopped while starting.");
    host_show_message(text, MESSAGE_WARNING);
}

// Polls until the service reaches the wanted state; 0, or 1 after the message.
int wait_for_state(SC_HANDLE service, DWORD wanted) {
    // seen skips the progress test on the first query, since there is no earlier checkpoint to
    // compare against.
    bool seen = false;
    DWORD last_checkpoint = 0;
    for (;;) {
        SERVICE_STATUS status;
        if (!QueryServiceStatus(service, &status)) {
            show_failure("failed to query the services status: %s", GetLastError());
            return 1;
        }
        if (status.dwCurrentState == wanted) return 0;
        // Stopped counts as failure only while waiting for running; while waiting for stopped it
        // meets the equality test above instead.
        if (wanted == SERVICE_RUNNING && status.dwCurrentState == SERVICE_STOPPED) {
            show_stopped_while_starting(status);
            return 1;
        }
        // The checkpoint must rise strictly between queries; reading 3 and then 3 again is treated
        // as a service that is not responding.
        if (seen && status.dwCheckPoint <= last_checkpoint) {
            host_show_message("Service is not responding to queries!", MESSAGE_WARNING);
            return 1;
        }
        seen = true;
        last_checkpoint = status.dwCheckPoint;
        // Sleeps twice the service's wait hint; a hint of 3000 gives 6 seconds, and a hint of 0
        // queries again at once.
        Sleep(2 * status.dwWaitHint);
    }
}

// Owns both handles and closes the service before the manager on every return path.
struct handles {
    SC_HANDLE scm = nullptr;
    SC_HANDLE service = nullptr;
    ~handles() {
        if (service != nullptr) CloseServiceHandle(service);
        if (scm != nullptr) CloseServiceHandle(scm);
    }
};

} // namespace

// Registers this executable as an own-process auto-start service. It returns 0 on success and 1
// after showing one message; a failed description is not counted.
int service_install() {
    handles h;
    h.scm = open_service_manager(SC_MANAGER_CREATE_SERVICE);
    if (h.scm == nullptr) return 1;
    char path[PATH_SIZE];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A result equal to the buffer size means the path was cut, so it is reported as an
    // insufficient buffer.
    if (n == 0 || n >= sizeof path) {
        show_failure("Failed to register service - %s", n == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER);
        return 1;
    }
    // The manager splits an unquoted path at its first blank: under "C:\Program Files" it would
    // try "C:\Program.exe" first, so a path with a blank is stored in quotes.
    char command[PATH_SIZE + 2];
    if (strchr(path, ' ') != nullptr)
        snprintf(command, sizeof command, "\"%s\"", path);
    else
        snprintf(command, sizeof command, "%s", path);
    h.service = CreateServiceA(h.scm, SERVICE_NAME, SERVICE_NAME, SERVICE_ALL_ACCESS, OWN_PROCESS,
                               AUTO_START, NORMAL_ERROR_CONTROL, command, nullptr, nullptr, nullptr,
                               nullptr, nullptr);
    if (h.service == nullptr) {
        DWORD code = GetLastError();
        // Either code means a service with this name already exists.
        if (code == ERROR_DUP_NAME || code == ERROR_SERVICE_EXISTS)
            host_show_message("This service appears installed already", MESSAGE_WARNING);
        else
            show_failure("Failed to register service - %s", code);
        return 1;
    }
    set_description(h.service);
    return 0;
}

// Returns 0 when the service reaches running or was already running, and 1 after a message
// otherwise.
int service_start() {
    handles h;
    h.scm = open_service_manager(SC_MANAGER_ALL_ACCESS);
    if (h.scm == nullptr) return 1;
    h.service = OpenServiceA(h.scm, SERVICE_NAME, SERVICE_QUERY_STATUS | SERVICE_START);
    if (h.service == nullptr) {
        show_failure("failed to connect to service: %s", GetLastError());
        return 1;
    }
    if (!StartServiceA(h.service, 0, nullptr)) {
        DWORD code = GetLastError();
        if (code == ERROR_SERVICE_ALREADY_RUNNING) return 0;
        if (code == ERROR_SERVICE_DEPENDENCY_DELETED)
            host_show_message("A dependent service not running or marked for deletion.",
                              MESSAGE_WARNING);
        else
            show_failure("Request to start the service failed: %s", code);
        return 1;
    }
    return wait_for_state(h.service, SERVICE_RUNNING);
}

// A service that is not active counts as already stopped and returns 0.
int service_stop() {
    handles h;
    h.scm = open_service_manager(SC_MANAGER_ALL_ACCESS);
    if (h.scm == nullptr) return 1;
    h.service = OpenServiceA(h.scm, SERVICE_NAME, SERVICE_QUERY_STATUS | SERVICE_STOP);
    if (h.service == nullptr) {
        show_failure("failed to connect to service: %s", GetLastError());
        return 1;
    }
    SERVICE_STATUS status;
    if (!ControlService(h.service, SERVICE_CONTROL_STOP, &status)) {
        DWORD code = GetLastError();
        if (code == ERROR_SERVICE_NOT_ACTIVE) return 0;
        if (code == ERROR_SERVICE_CANNOT_ACCEPT_CTRL)
            host_show_message("This service is not accepting any control requests - try later.",
                              MESSAGE_WARNING);
        else
            show_failure("Request to stop the service failed: %s", code);
        return 1;
    }
    // The status filled in by ControlService is not used; wait_for_state queries afresh.
    return wait_for_state(h.service, SERVICE_STOPPED);
}

// Returns 0 once DeleteService accepts the request; the service is not stopped first.
int service_uninstall() {
    handles h;
    h.scm = open_service_manager(SC_MANAGER_ALL_ACCESS);
    if (h.scm == nullptr) return 1;
    h.service = OpenServiceA(h.scm, SERVICE_NAME, SERVICE_ALL_ACCESS);
    if (h.service == nullptr) {
        DWORD code = GetLastError();
        if (code == ERROR_SERVICE_DOES_NOT_EXIST)
            host_show_message("Service appears not to be installed on this machine!",
                              MESSAGE_WARNING);
        else
            show_failure("Fatal error while accessing service: %s", code);
        return 1;
    }
    if (!DeleteService(h.service)) {
        show_failure("fatal error while deleting service: %s", GetLastError());
        return 1;
    }
    return 0;
}
