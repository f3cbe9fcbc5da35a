// status - the status node: process id, page progress and the job's
// pause/abort switch kept on the registry server.
#include <cstdio>
#include <cstring>

#include "logging/logging.h"
#include "logging/state.h"
#include "platform/host_identity.h"
#include "platform/local_time.h"
#include "platform/threads.h"
#include "registry/registry.h"
#include "support/proc_table.h"

namespace {

constexpr int VALUE_NAME_SIZE = 160;
constexpr int JOB_CHECK_INTERVAL = 5;
constexpr unsigned PAUSE_POLL_MS = 5000;

// out must hold chars + 1 bytes. Longer text is cut to chars characters and always terminated.
void copy_text(char *out, size_t chars, const char *text) {
    std::strncpy(out, text, chars);
    out[chars] = '\0';
}

} // namespace

// A new node forces the settings to be reread. A non-empty name also publishes the process id as
// "<name>_PID". An empty name is stored but publishes nothing.
void log_set_status_node(const char *node, const char *name) {
    if (node != nullptr) {
        copy_text(g_log.status_node, LOG_STATUS_NODE_CHARS, node);
        g_log.settings_loaded = 0;
    }
    if (name == nullptr) return;
    copy_text(g_log.process_name, LOG_PROCESS_NAME_CHARS, name);
    if (name[0] == '\0') return;
    char value_name[VALUE_NAME_SIZE];
    std::snprintf(value_name, sizeof value_name, "%s_PID", g_log.process_name);
    SetValueFormat(g_log.status_node, value_name, "%ld", hostid_process_id());
}

const char *log_get_status_node() {
    return g_log.status_node;
}
const char *log_get_process_name() {
    return g_log.process_name;
}

void log_set_job(int32_t number) {
    g_log.job = number;
    proc_set_job(number);
}

int log_progress(int32_t current, int32_t total, int32_t percent, const char *name) {
    // Without a status node, nothing is written and 1 is returned.
    if (g_log.status_node[0] == '\0') return 1;
    if (name == nullptr) name = g_log.process_name;
    // A zero percent is derived. For example, current 30 of total 120 gives step 1.2 and percent
    // 25. A current above total, or a negative total, gives 100.
    if (percent == 0 && current > 0 && total != 0) {
        double step = total / 100.0;
        if (step > 0 && current <= total)
            percent = static_cast<int32_t>(current / step);
        else
            percent = 100;
    }
    char names[3][VALUE_NAME_SIZE];
    char values[3][16];
    std::snprintf(names[0], VALUE_NAME_SIZE, "%s_CURRENTPAGE", name);
    std::snprintf(names[1], VALUE_NAME_SIZE, "%s_TOTALPAGES", name);
    std::snprintf(names[2], VALUE_NAME_SIZE, "%s_PERCENT", name);
    std::snprintf(values[0], sizeof values[0], "%d", static_cast<int>(current));
    std::snprintf(values[1], sizeof values[1], "%d", static_cast<int>(total));
    std::snprintf(values[2], sizeof values[2], "%d", static_cast<int>(percent));
    // All three values go in one list call, ended by nullptr, and its result is returned.
    return SetValuesList(g_log.status_node, names[0], values[0], names[1], values[1], names[2],
                         values[2], nullptr);
}

int log_progress(int32_t current, int32_t total, int32_t percent) {
    return log_progress(current, total, percent, nullptr);
}

int job_should_continue() {
    int64_t now = wall_clock_seconds();
    // The answer is cached between checks, and without a status node the cached answer stands.
    if (now <= g_log.next_job_check || g_log.status_node[0] == '\0') return g_log.last_job_answer;
    // Blocks while the job is paused, polling every five seconds.
    while (EvalExpr(g_log.status_node, "JobStatus = \"Paused\"") == 1)
        sleep_milliseconds(PAUSE_POLL_MS);
    int result = EvalExpr(g_log.status_node, "JobStatus <> 'Aborted'");
    // Only a result of 0, meaning "Aborted", stops the job; any other result continues it.
    g_log.last_job_answer = result == 0 ? 0 : 1;
    // The next check is timed from after any pause ended, not from the call's start.
    g_log.next_job_check = wall_clock_seconds() + JOB_CHECK_INTERVAL;
    return g_log.last_job_answer;
}
