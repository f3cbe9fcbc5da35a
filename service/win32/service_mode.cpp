// service_mode - the service under the service control manager: event-log
// source, dispatcher, the service routine's wait objects and the control
// handler.
#include <windows.h>

#include <cstdio>

#include "logging/logging.h"
#include "service/backend.h"
#include "service/host.h"
#include "webserver/server/engine.h"
#include "webserver/server/host_requests.h"

namespace {

constexpr DWORD PATH_SIZE = 260;
// Registry key under HKEY_LOCAL_MACHINE that describes the event source; %s takes the service
// name.
const char EVENT_LOG_KEY[] = "System\\CurrentControlSet\\Services\\EventLog\\Application\\%s";

// Process-wide state shared by the service routine, the control handler and the server thread.
// wait_objects is passed whole to WaitForMultipleObjects, so its order decides which wake result
// each object maps to.
struct win32_service {
    SERVICE_STATUS_HANDLE status_handle = nullptr;
    HANDLE wait_objects[2] = {nullptr, nullptr}; // terminate event, service thread
    HANDLE ready = nullptr;                      // set once the server listens
    HANDLE event_source = nullptr;
    // Full path of this executable, or empty if it could not be read. It serves as the server's
    // argv[0] and as the event message file.
    char program[PATH_SIZE] = "";
};

win32_service svc;

// Log sink for service mode; it writes nothing when the event source could not be registered.
void report_event(void *, int type, int category, int event_id, const char *text) {
    if (svc.event_source == nullptr) return;
    const char *strings[1] = {text};
    ReportEventA(svc.event_source, static_cast<WORD>(type), static_cast<WORD>(category),
                 static_cast<DWORD>(event_id), nullptr, 1, 0, strings, nullptr);
}

// Registers the event source and describes it in the registry, so that the
// event viewer finds the message table in this program.
void register_event_source() {
    svc.event_source = RegisterEventSourceA(nullptr, SERVICE_NAME);
    if (svc.event_source == nullptr) return;
    char key_name[PATH_SIZE];
    snprintf(key_name, sizeof key_name, EVENT_LOG_KEY, SERVICE_NAME);
    HKEY key;
    DWORD disposition;
    // If the key cannot be created the function returns quietly; events still go out through the
    // source registered above.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_name, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, &key,
                        &disposition) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, "EventMessageFile", 0, REG_SZ, reinterpret_cast<const BYTE *>(svc.program),
                   static_cast<DWORD>(strlen(svc.program)));
    DWORD types = 7;
    RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&types),
                   sizeof types);
    RegCloseKey(key);
}

// Converts the portable status into SERVICE_STATUS; exit 3 becomes ERROR_SERVICE_SPECIFIC_ERROR
// with specific code 3. Returns 0 on success and -1 on failure.
int send(const service_status &st) {
    SERVICE_STATUS status;
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = st.state;
    status.dwControlsAccepted = st.controls_accepted;
    // A server that could not start is reported with its own exit status.
    status.dwWin32ExitCode = st.exit_code != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : 0;
    status.dwServiceSpecificExitCode = st.exit_code;
    status.dwCheckPoint = st.checkpoint;
    status.dwWaitHint = st.wait_hint_ms;
    return SetServiceStatus(svc.status_handle, &status) ? 0 : -1;
}

// Runs on the dispatcher's thread. The answer is built from service_reported_state, which only
// report_status updates, so this handler's own send does not change it.
void WINAPI control_handler(DWORD code) {
    control_answer answer = answer_control(code, service_reported_state);
    // The status goes out before the routine wakes, so that its checkpoints
    // (from 2) never come before this one and a poller sees them rise.
    send(answer.status);
    // The terminate event exists only after the start steps have created it.
    if (answer.signal_terminate && svc.wait_objects[0] != nullptr) SetEvent(svc.wait_objects[0]);
    if (answer.request_reload) post_host_request(HOST_REQUEST_RELOAD);
}

// Runs the server with only the program path as its argument. ready is set only after engine_start
// succeeds, which lets op_wait_server_ready tell a listening server from one that failed. The
// thread's return value is the engine status that becomes the service exit code.
DWORD WINAPI service_thread(void *) {
    char *argv[] = {svc.program, nullptr};
    websvr_context *ctx = nullptr;
    int status = engine_start(1, argv, &ctx);
    if (status == 0) {
        SetEvent(svc.ready);
        status = engine_wait(ctx, argv);
    }
    return static_cast<DWORD>(status);
}

int op_register_handler(void *) {
    svc.status_handle = RegisterServiceCtrlHandlerA(SERVICE_NAME, control_handler);
    return svc.status_handle != nullptr ? 0 : -1;
}

int op_send_status(void *, const service_status *st) {
    return send(*st);
}

int op_create_terminate_event(void *) {
    // Manual-reset event, so once set it stays set and wakes the wait however late the wait
    // begins.
    svc.wait_objects[0] = CreateEventA(nullptr, TRUE, FALSE, TERMINATE_EVENT_NAME);
    return svc.wait_objects[0] != nullptr ? 0 : -1;
}

int op_start_service_thread(void *) {
    // ready is created before the thread exists, so the thread always has an event to set.
    svc.ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (svc.ready == nullptr) return -1;
    svc.wait_objects[1] = CreateThread(nullptr, 0, service_thread, nullptr, 0, nullptr);
    return svc.wait_objects[1] != nullptr ? 0 : -1;
}

int op_wait_server_ready(void *) {
    HANDLE objects[2] = {svc.ready, svc.wait_objects[1]};
    // When both objects are signaled, the lower index (ready) is returned. A server that listened
    // and then ended therefore still counts as started, and the next wait sees the thread ended.
    return WaitForMultipleObjects(2, objects, FALSE, INFINITE) == WAIT_OBJECT_0 ? 0 : -1;
}

int op_wait_event_or_thread(void *) {
    // When both objects are signaled, the terminate event's lower index wins and the stop sequence
    // runs.
    DWORD woke = WaitForMultipleObjects(2, svc.wait_objects, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0) return HOST_WAIT_TERMINATE;
    if (woke == WAIT_OBJECT_0 + 1) return HOST_WAIT_THREAD_ENDED;
    return HOST_WAIT_FAILED;
}

int op_thread_exit_code(void *, uint32_t *code) {
    DWORD exit_code;
    if (svc.wait_objects[1] == nullptr || !GetExitCodeThread(svc.wait_objects[1], &exit_code))
        return -1;
    *code = exit_code;
    return 0;
}

void op_sleep_one_second(void *) {
    Sleep(1000);
}

// Every handle is closed and set to null, so a second call closes nothing and op_thread_exit_code
// fails afterwards.
void op_close_wait_objects(void *) {
    for (HANDLE &h : svc.wait_objects) {
        if (h != nullptr) CloseHandle(h);
        h = nullptr;
    }
    if (svc.ready != nullptr) CloseHandle(svc.ready);
    svc.ready = nullptr;
}

const char *op_error_text(void *) {
    return service_error_text(GetLastError());
}

// Entry point run by the dispatcher. ops data is null because every op works on the file's svc
// state.
void WINAPI service_routine(DWORD, char **) {
    service_ops ops = {nullptr,
                       op_register_handler,
                       op_send_status,
                       op_create_terminate_event,
                       op_start_service_thread,
                       op_wait_server_ready,
                       op_wait_event_or_thread,
                       op_thread_exit_code,
                       op_sleep_one_second,
                       op_close_wait_objects,
                       op_error_text};
    run_service_routine(&ops);
}

} // namespace

// Blocks in StartServiceCtrlDispatcherA until the service has stopped. The event-log host is
// installed before that call and removed after it, because host lives in this stack frame.
int host_service_mode(int, char **) {
    DWORD n = GetModuleFileNameA(nullptr, svc.program, sizeof svc.program);
    // A failed or cut path is left empty rather than holding a partial name.
    if (n == 0 || n >= sizeof svc.program) svc.program[0] = '\0';
    register_event_source();
    log_host host = {1, SERVICE_NAME, 0, nullptr, report_event, nullptr, nullptr};
    log_set_host(&host);

    SERVICE_TABLE_ENTRYA table[] = {{const_cast<char *>(SERVICE_NAME), service_routine},
                                    {nullptr, nullptr}};
    int result = 0;
    if (!StartServiceCtrlDispatcherA(table)) {
        log_event(nullptr, 4, "StartServiceCtrlDispatcher() - failed Error Code: %ld",
                  static_cast<long>(GetLastError()));
        result = 1;
    }
    // Host clean-up.
    log_set_host(nullptr);
    if (svc.event_source != nullptr) DeregisterEventSource(svc.event_source);
    svc.event_source = nullptr;
    return result;
}
