// service_runtime - the service routine's status reports, stop sequence and
// the control handler's answers, over the backend's wait objects.
#include "logging/logging.h"
#include "service/host.h"
#include "webserver/server/engine.h"

// The last state passed to report_status. The control handler reads it on its own thread to build
// its answer, hence the atomic. It starts as stopped.
std::atomic<uint32_t> service_reported_state{STATE_STOPPED};

namespace {

// Wait hints sent with the pending states. The controlling program sleeps twice the hint between
// queries, so a start-pending service is polled every 6 seconds.
constexpr uint32_t START_WAIT_HINT_MS = 3000;
constexpr uint32_t STOP_WAIT_HINT_MS = 1000;
constexpr uint8_t LEVEL_ERROR = 4;

} // namespace

service_status status_start_pending(uint32_t checkpoint) {
    return {STATE_START_PENDING, 0, checkpoint, START_WAIT_HINT_MS, 0};
}
service_status status_running() {
    // Only the running state accepts parameter changes; both pending states accept no controls at
    // all.
    return {STATE_RUNNING, ACCEPT_STOP_SHUTDOWN | ACCEPT_PARAMCHANGE, 0, 0, 0};
}
service_status status_stop_pending(uint32_t checkpoint) {
    return {STATE_STOP_PENDING, 0, checkpoint, STOP_WAIT_HINT_MS, 0};
}
service_status status_stopped() {
    return {STATE_STOPPED, 0, 0, 0, 0};
}
service_status status_failed(uint32_t exit_code) {
    return {STATE_STOPPED, 0, 0, 0, exit_code};
}

// Builds the handler's reply from the last reported state without storing anything. Stop or
// shutdown while not stopped becomes stop-pending plus a terminate signal. A parameter change
// while running asks for a reload. Anything else repeats the current state with the controls that
// state accepts.
control_answer answer_control(uint32_t code, uint32_t reported_state) {
    control_answer answer;
    answer.signal_terminate = 0;
    answer.request_reload = 0;
    answer.status.state = reported_state;
    answer.status.controls_accepted = reported_state == STATE_START_PENDING ? 0
                                      : reported_state == STATE_RUNNING
                                          ? ACCEPT_STOP_SHUTDOWN | ACCEPT_PARAMCHANGE
                                          : ACCEPT_STOP_SHUTDOWN;
    answer.status.checkpoint = 0;
    answer.status.wait_hint_ms = 0;
    answer.status.exit_code = 0;
    if ((code == CONTROL_STOP || code == CONTROL_SHUTDOWN) && reported_state != STATE_STOPPED) {
        answer.signal_terminate = 1;
        // The whole status is replaced, so accepted controls drop to zero and the wait hint
        // becomes the stop hint.
        answer.status = status_stop_pending(1);
    }
    if (code == CONTROL_PARAMCHANGE && reported_state == STATE_RUNNING) answer.request_reload = 1;
    return answer;
}

// The state is recorded before sending, even if the send then fails, so later control answers
// reflect the latest intended state.
int report_status(const service_ops *ops, const service_status &status) {
    service_reported_state = status.state;
    return ops->send_status(ops->data, &status);
}

// Asks the server to stop and waits for its thread, at most until checkpoint 60.
static void stop_server_thread(const service_ops *ops) {
    // Each pass reports a rising checkpoint, repeats the stop request, sleeps a second and checks
    // the thread. The loop ends early when a report fails or the thread has exited; otherwise it
    // returns after the last checkpoint.
    for (uint32_t checkpoint = STOP_FIRST_CHECKPOINT; checkpoint <= STOP_LAST_CHECKPOINT;
         checkpoint++) {
        if (report_status(ops, status_stop_pending(checkpoint)) != 0) break;
        engine_request_stop();
        ops->sleep_one_second(ops->data);
        uint32_t code = 0;
        // A failed exit-code query does not end the loop; only a code other than STILL_ACTIVE_CODE
        // does.
        if (ops->thread_exit_code(ops->data, &code) == 0 && code != STILL_ACTIVE_CODE) break;
    }
}

enum start_outcome { START_FAILED, START_SERVER_FAILED, START_RUNNING };

// The steps run in a fixed order under start-pending checkpoints 1 and 2. Each failure is logged
// and gives START_FAILED, except a server thread that ends before it is ready, which gives
// START_SERVER_FAILED so its exit code can be reported.
static start_outcome start_service(const service_ops *ops) {
    if (report_status(ops, status_start_pending(1)) != 0) {
        log_event(nullptr, LEVEL_ERROR, "Fail error while starting service #1: %s",
                  ops->error_text(ops->data));
        return START_FAILED;
    }
    if (ops->create_terminate_event(ops->data) != 0) {
        log_event(nullptr, LEVEL_ERROR,
                  "Fail error while starting service #2 - Creating Terminate event: %s",
                  ops->error_text(ops->data));
        return START_FAILED;
    }
    if (report_status(ops, status_start_pending(2)) != 0) {
        log_event(nullptr, LEVEL_ERROR, "Fail error while starting service #3: %s",
                  ops->error_text(ops->data));
        return START_FAILED;
    }
    if (ops->start_service_thread(ops->data) != 0) {
        log_event(nullptr, LEVEL_ERROR, "Failed to launch WEBSERVER service thread: %s",
                  ops->error_text(ops->data));
        return START_FAILED;
    }
    // Running is reported only once the server listens.
    if (ops->wait_server_ready(ops->data) != 0) {
        log_event(nullptr, LEVEL_ERROR, "%s", "WEBSERVER service thread ended before the server listened");
        return START_SERVER_FAILED;
    }
    if (report_status(ops, status_running()) != 0) {
        log_event(nullptr, LEVEL_ERROR, "Fail error while starting service #4: %s",
                  ops->error_text(ops->data));
        return START_FAILED;
    }
    return START_RUNNING;
}

// Runs the whole service lifetime: register the handler, start, wait for a terminate signal or the
// end of the thread, stop, close the wait objects, and report the final state. A final report is
// sent even when registration fails.
void run_service_routine(const service_ops *ops) {
    if (ops->register_handler(ops->data) != 0) {
        log_event(nullptr, LEVEL_ERROR, "Fail error while registring control handler: %s",
                  ops->error_text(ops->data));
        ops->close_wait_objects(ops->data);
        report_status(ops, status_stopped());
        return;
    }
    start_outcome started = start_service(ops);
    if (started == START_RUNNING) {
        int woke = ops->wait_event_or_thread(ops->data);
        if (woke == HOST_WAIT_FAILED) {
            log_event(nullptr, LEVEL_ERROR, "Service wait failed: %s", ops->error_text(ops->data));
        }
        // A failed wait stops the server too rather than leave it running.
        if (woke != HOST_WAIT_THREAD_ENDED) stop_server_thread(ops);
    }
    uint32_t code = 0;
    // The thread's exit code becomes the service exit code; engine_start returning 3 gives
    // status_failed(3). An unreadable code, a 0 or a still-active code becomes 1, so this failure
    // is never reported as a plain stop.
    if (started == START_SERVER_FAILED &&
        (ops->thread_exit_code(ops->data, &code) != 0 || code == 0 || code == STILL_ACTIVE_CODE))
        code = 1;
    // Wait objects are closed before the final report, which is the last call this routine makes.
    ops->close_wait_objects(ops->data);
    report_status(ops, started == START_SERVER_FAILED ? status_failed(code) : status_stopped());
}
