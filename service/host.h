// host - the service host: switches, service names and texts, the status
// reports, the stop sequence and the control handler's answers. The OS side
// lives in posix/ (systemd) and win32/ (service control manager).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

constexpr char SERVICE_NAME[] = "Corvane WebServer";
// Without the blank the text once began with: the service list shows it as is.
constexpr char SERVICE_DESCRIPTION_TEXT[] = "HTTP webserver";
constexpr char TERMINATE_EVENT_NAME[] = "Corvane-WEBSERVER-TERMINATE-EVENT";

extern const char USAGE_TEXT[];
extern const char VERSION_TEXT[];

// ---------------------------------------------------------------- switches

enum host_action {
    ACTION_SERVICE, // no argument: run under the service manager
    ACTION_INSTALL,
    ACTION_START,
    ACTION_STOP,
    ACTION_UNINSTALL,
    ACTION_VERSION,
    ACTION_DESKTOP, // the server in the foreground
    ACTION_USAGE,   // usage box, exit 1
    ACTION_SERVER,  // the server's own command line: -h, --help, -A ...
    ACTION_CHECK,   // -check: read and validate the configuration, start nothing
};

// The switch loop: compares each argument without regard to case; "-desktop"
// goes on to the next one. After a "-desktop", the first argument that is no
// switch belongs to the server, which then runs in the foreground. "-check"
// (or "-t") as the first argument checks the configuration. For
// ACTION_USAGE, *unknown (when given) is the argument not understood.
host_action choose_action(int argc, char **argv, const char **unknown = nullptr);

// The server's arguments in desktop mode: argv without its "-desktop"
// switches, null-terminated in out (argc + 1 entries); returns the count.
int desktop_server_args(int argc, char **argv, char **out);

// The server's arguments for the check: argv without its "-check", a file
// name given first moved after the options; null-terminated in out (argc
// entries); returns the count.
int check_server_args(int argc, char **argv, char **out);

// ---------------------------------------------------------------- error texts

// Text for a system error code of the service manager; one shared buffer,
// overwritten by each call.
const char *service_error_text(unsigned long code);
// The error_log option of the configuration file beside the program (where
// the service reads it), as written; empty when it sets none.
std::string configured_error_log();

// System error codes the host tells apart (the same numbers on every
// backend: the POSIX side maps its outcomes onto them).
enum {
    ERR_PATH_NOT_FOUND = 3,
    ERR_ACCESS_DENIED = 5,
    ERR_INVALID_HANDLE = 6,
    ERR_DUP_NAME = 52,
    ERR_DEPENDENT_SERVICES_RUNNING = 1051,
    ERR_SERVICE_REQUEST_TIMEOUT = 1053,
    ERR_SERVICE_ALREADY_RUNNING = 1056,
    ERR_SERVICE_DOES_NOT_EXIST = 1060,
    ERR_SERVICE_CANNOT_ACCEPT_CTRL = 1061,
    ERR_SERVICE_NOT_ACTIVE = 1062,
    ERR_SERVICE_DEPENDENCY_FAIL = 1068,
    ERR_SERVICE_MARKED_FOR_DELETE = 1072,
    ERR_SERVICE_EXISTS = 1073,
    ERR_SERVICE_DEPENDENCY_DELETED = 1075,
};

// ---------------------------------------------------------------- status reports

enum {
    STATE_STOPPED = 1,
    STATE_START_PENDING = 2,
    STATE_STOP_PENDING = 3,
    STATE_RUNNING = 4,
};
enum { CONTROL_STOP = 1, CONTROL_INTERROGATE = 4, CONTROL_SHUTDOWN = 5, CONTROL_PARAMCHANGE = 6 };
// Stop and shutdown, as the service manager's accepted-controls bits; a
// running service also takes the parameter change (a reload).
constexpr uint32_t ACCEPT_STOP_SHUTDOWN = 5;
constexpr uint32_t ACCEPT_PARAMCHANGE = 8;
constexpr uint32_t STILL_ACTIVE_CODE = 259;
constexpr int STOP_FIRST_CHECKPOINT = 2;
constexpr int STOP_LAST_CHECKPOINT = 60;

struct service_status {
    uint32_t state;
    uint32_t controls_accepted;
    uint32_t checkpoint;
    uint32_t wait_hint_ms;
    uint32_t exit_code; // with stopped: the server's exit status, 0 for a clean stop
};

service_status status_start_pending(uint32_t checkpoint);
service_status status_running();
service_status status_stop_pending(uint32_t checkpoint);
service_status status_stopped();
// Stopped because the server could not start (exit_code its exit status).
service_status status_failed(uint32_t exit_code);

// The last state sent by one of the four reports; read by the control
// handler's thread.
extern std::atomic<uint32_t> service_reported_state;

// What the control handler does for a control code: whether to signal the
// terminate event or ask the server to reload, and the status it sends.
struct control_answer {
    int signal_terminate;
    int request_reload;
    service_status status;
};
control_answer answer_control(uint32_t code, uint32_t reported_state);

// ---------------------------------------------------------------- service routine

enum { HOST_WAIT_TERMINATE = 0, HOST_WAIT_THREAD_ENDED = 1, HOST_WAIT_FAILED = -1 };

// The backend's side of the service routine. Each returns 0 on success and
// -1 on failure unless said otherwise; error_text describes the last failure.
struct service_ops {
    void *data;
    int (*register_handler)(void *data);
    int (*send_status)(void *data, const service_status *status);
    int (*create_terminate_event)(void *data);
    int (*start_service_thread)(void *data);
    // Waits until the server on the service thread listens (0) or its start
    // failed and the thread ended (-1).
    int (*wait_server_ready)(void *data);
    // HOST_WAIT_TERMINATE, HOST_WAIT_THREAD_ENDED or HOST_WAIT_FAILED.
    int (*wait_event_or_thread)(void *data);
    // 0 with the thread's exit code (STILL_ACTIVE_CODE while it runs), -1
    // when it cannot be read.
    int (*thread_exit_code)(void *data, uint32_t *code);
    void (*sleep_one_second)(void *data);
    // Closes the terminate event and the thread handle and forgets them.
    void (*close_wait_objects)(void *data);
    const char *(*error_text)(void *data);
};

// The service routine from registering the control handler to reporting
// stopped; messages go to log_event at level 4. Host clean-up is the caller's.
void run_service_routine(const service_ops *ops);

// Sends a report and records its state as the reported one.
int report_status(const service_ops *ops, const service_status &status);
