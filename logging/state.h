// state - the library logger's process-wide settings (no locks).
#pragma once

#include <cstdint>

#include "logging/logging.h"

// Held once as g_log. log_set_status_node clears settings_loaded, so the registry settings are
// read again.
struct log_state {
    char process_name[LOG_PROCESS_NAME_CHARS + 1] = "Corvane";
    char status_node[LOG_STATUS_NODE_CHARS + 1] = "";
    int32_t job = 0;
    int settings_loaded = 0;
    int debug = 0;
    char *file_path = nullptr;
    char *command = nullptr;
    int status_switch = 1;
    // Seconds before which job_should_continue returns last_job_answer without asking.
    int64_t next_job_check = 0;
    int last_job_answer = 1;
};

extern log_state g_log;
