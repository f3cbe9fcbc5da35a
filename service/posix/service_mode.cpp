// service_mode - the service under systemd: the status reports become
// notification datagrams on $NOTIFY_SOCKET, SIGTERM (SIGINT, SIGQUIT) is the
// stop control, HUP reloads, USR1 reopens the logs, event-log lines go to
// syslog.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>

#include "logging/logging.h"
#include "platform/system.h"
#include "service/backend.h"
#include "service/host.h"
#include "service/posix/signals.h"
#include "webserver/server/engine.h"

namespace {

// The name of the unit and of the syslog entries.
const char SYSLOG_IDENT[] = "crvnwebserver";
constexpr int PATH_SIZE = 4096;

struct posix_service {
    int terminate[2] = {-1, -1};   // terminate event: readable once signalled
    int thread_done[2] = {-1, -1}; // readable once the service thread ended
    int ready[2] = {-1, -1};       // readable once the server listens
    pthread_t thread{};
    bool thread_started = false;
    std::atomic<uint32_t> exit_code{STILL_ACTIVE_CODE};
    int last_errno = 0;
    char program[PATH_SIZE] = "";
    sigset_t server_signals;
};

posix_service svc;

int fail(posix_service *s) {
    s->last_errno = errno;
    return -1;
}

// One datagram of the notification protocol (sd_notify), written by hand.
int notify(const char *message) {
    const char *path = getenv("NOTIFY_SOCKET");
    if (path == nullptr || path[0] == '\0') return 0;
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    size_t len = strlen(path);
    if (len >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(addr.sun_path, path, len);
    if (path[0] == '@') addr.sun_path[0] = '\0'; // abstract namespace
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    ssize_t sent =
        sendto(fd, message, strlen(message), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&addr),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len));
    int saved = errno;
    close(fd);
    errno = saved;
    return sent < 0 ? -1 : 0;
}

int send_status_message(const service_status *st) {
    char message[160];
    switch (st->state) {
    case STATE_START_PENDING:
        snprintf(message, sizeof message, "STATUS=Starting (checkpoint %u)", st->checkpoint);
        break;
    case STATE_RUNNING:
        snprintf(message, sizeof message, "READY=1\nSTATUS=Running\nMAINPID=%ld",
                 static_cast<long>(getpid()));
        break;
    case STATE_STOP_PENDING:
        // Twice the wait hint, as a starter of the service would allow it.
        snprintf(message, sizeof message,
                 "STOPPING=1\nSTATUS=Stopping (checkpoint %u)\nEXTEND_TIMEOUT_USEC=%lu",
                 st->checkpoint, 2000UL * st->wait_hint_ms);
        break;
    default:
        if (st->exit_code != 0)
            snprintf(message, sizeof message, "STATUS=Failed to start (exit status %u)",
                     st->exit_code);
        else
            snprintf(message, sizeof message, "STATUS=Stopped");
        break;
    }
    return notify(message);
}

// The control handler's thread, in the place of the service manager's
// dispatcher: every stop signal is one stop control; HUP and USR1 are passed
// on to the server as its reload and log reopening.
void *control_thread(void *) {
    for (;;) {
        int sig = 0;
        if (sigwait(&svc.server_signals, &sig) != 0) continue;
        if (meaning_of_signal(sig) != SIGNAL_STOP) {
            post_signal_request(sig);
            continue;
        }
        control_answer answer = answer_control(CONTROL_STOP, service_reported_state);
        // The status goes out before the routine wakes, so that its
        // checkpoints (from 2) never come before this one.
        send_status_message(&answer.status);
        if (answer.signal_terminate) {
            char one = 1;
            if (write(svc.terminate[1], &one, 1) < 0) {
                // The pipe holds a byte already: the event is signalled.
            }
        }
    }
    return nullptr;
}

void *service_thread(void *) {
    char *argv[] = {svc.program, nullptr};
    websvr_context *ctx = nullptr;
    int status = engine_start(1, argv, &ctx);
    char one = 1;
    if (status == 0) {
        if (write(svc.ready[1], &one, 1) < 0) {
            // The routine sees the thread end instead, or nobody waits.
        }
        status = engine_wait(ctx, argv);
    }
    svc.exit_code = static_cast<uint32_t>(status);
    if (write(svc.thread_done[1], &one, 1) < 0) {
        // Nobody waits any more.
    }
    return nullptr;
}

int op_register_handler(void *) {
    sigemptyset(&svc.server_signals);
    add_server_signals(&svc.server_signals);
    // Blocked here, so every thread started later leaves them to sigwait.
    if ((errno = pthread_sigmask(SIG_BLOCK, &svc.server_signals, nullptr)) != 0) return fail(&svc);
    ignore_other_signals();
    if (pipe2(svc.terminate, O_CLOEXEC) != 0) return fail(&svc);
    pthread_t t;
    if ((errno = pthread_create(&t, nullptr, control_thread, nullptr)) != 0) return fail(&svc);
    pthread_detach(t);
    return 0;
}

int op_send_status(void *, const service_status *st) {
    return send_status_message(st) == 0 ? 0 : fail(&svc);
}

// The pipe was made with the handler, which needs it for its signal.
int op_create_terminate_event(void *) {
    return svc.terminate[0] >= 0 ? 0 : -1;
}

int op_start_service_thread(void *) {
    if (pipe2(svc.thread_done, O_CLOEXEC) != 0 || pipe2(svc.ready, O_CLOEXEC) != 0)
        return fail(&svc);
    if ((errno = pthread_create(&svc.thread, nullptr, service_thread, nullptr)) != 0)
        return fail(&svc);
    svc.thread_started = true;
    return 0;
}

int op_wait_event_or_thread(void *) {
    pollfd fds[2] = {{svc.terminate[0], POLLIN, 0}, {svc.thread_done[0], POLLIN, 0}};
    int n;
    do {
        n = poll(fds, 2, -1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        fail(&svc);
        return HOST_WAIT_FAILED;
    }
    return (fds[0].revents & POLLIN) != 0 ? HOST_WAIT_TERMINATE : HOST_WAIT_THREAD_ENDED;
}

int op_wait_server_ready(void *) {
    pollfd fds[2] = {{svc.ready[0], POLLIN, 0}, {svc.thread_done[0], POLLIN, 0}};
    int n;
    do {
        n = poll(fds, 2, -1);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (fds[0].revents & POLLIN) != 0 ? 0 : -1;
}

int op_thread_exit_code(void *, uint32_t *code) {
    *code = svc.exit_code;
    return 0;
}

void op_sleep_one_second(void *) {
    sleep(1);
}

void close_pair(int fds[2]) {
    for (int i = 0; i < 2; i++) {
        if (fds[i] >= 0) close(fds[i]);
        fds[i] = -1;
    }
}

void op_close_wait_objects(void *) {
    if (svc.thread_started) {
        // A thread that outlived the stop loop is left to the process exit.
        if (svc.exit_code != STILL_ACTIVE_CODE)
            pthread_join(svc.thread, nullptr);
        else
            pthread_detach(svc.thread);
        svc.thread_started = false;
    }
    close_pair(svc.thread_done);
    close_pair(svc.ready);
    // The terminate pipe stays: the control thread may still signal it.
}

const char *op_error_text(void *) {
    return strerror(svc.last_errno);
}

void report_to_syslog(void *, int type, int, int, const char *text) {
    syslog(type == LOG_EVENT_ERROR     ? LOG_ERR
           : type == LOG_EVENT_WARNING ? LOG_WARNING
                                       : LOG_INFO,
           "%s", text);
}

} // namespace

int host_service_mode(int, char **argv) {
    if (program_file_path(svc.program, sizeof svc.program) != 0)
        snprintf(svc.program, sizeof svc.program, "%s", argv[0]);
    openlog(SYSLOG_IDENT, LOG_PID, LOG_DAEMON);
    log_host host = {1, SERVICE_NAME, 0, nullptr, report_to_syslog, nullptr, nullptr};
    log_set_host(&host);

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

    log_set_host(nullptr);
    closelog();
    uint32_t code = svc.exit_code;
    return code == STILL_ACTIVE_CODE ? 1 : static_cast<int>(code);
}
