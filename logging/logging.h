// logging - the host front end log_event and the library logger log_write:
// log-file lines, standard-error echo and status values on the registry.
#pragma once

#include <cstdarg>
#include <cstdint>

// Library levels (log_write).
enum {
    LOG_LEVEL_DEBUG = 0,
    LOG_LEVEL_INFO = 1,
    LOG_LEVEL_WARNING = 2,
    LOG_LEVEL_ERROR = 3,
    LOG_LEVEL_FATAL = 4,
};

constexpr int LOG_PROCESS_NAME_CHARS = 100;
constexpr int LOG_STATUS_NODE_CHARS = 50;
constexpr int LOG_FORMAT_BUFFER_SIZE = 2048;
constexpr char LOG_SETTINGS_NODE[] = "settings.relaybase";
constexpr char LOG_DEFAULT_FILE[] = "quillmark.log";

int32_t log_write(int32_t code, uint32_t level, const char *name, const char *message);

int32_t log_debug(const char *name, const char *message);
int32_t log_info(const char *name, const char *message);
int32_t log_warning(const char *name, const char *message);
int32_t log_error(const char *name, const char *message);

#if defined(__GNUC__)
#define LOG_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define LOG_PRINTF(f, a)
#endif
int32_t log_debugf(const char *name, const char *format, ...) LOG_PRINTF(2, 3);
int32_t log_infof(const char *name, const char *format, ...) LOG_PRINTF(2, 3);
int32_t log_warningf(const char *name, const char *format, ...) LOG_PRINTF(2, 3);
int32_t log_errorf(const char *name, const char *format, ...) LOG_PRINTF(2, 3);
int32_t log_vdebugf(const char *name, const char *format, va_list args);
int32_t log_vinfof(const char *name, const char *format, va_list args);
int32_t log_vwarningf(const char *name, const char *format, va_list args);
int32_t log_verrorf(const char *name, const char *format, va_list args);

void log_set_status_node(const char *node, const char *name);
const char *log_get_status_node();
const char *log_get_process_name();
void log_set_job(int32_t number);
void log_set_file(const char *path);
const char *log_get_file();
void log_set_command(const char *text);
void log_set_debug(int flag);
int log_get_debug();
int log_get_status_switch();
void log_release();
// Reads the settings from the registry once a session is up.
void log_load_settings();

int log_progress(int32_t current, int32_t total, int32_t percent, const char *name);
int log_progress(int32_t current, int32_t total, int32_t percent);
int job_should_continue();

// Host front end. Host levels: 0 extra debugging, 1 debug, 2 information,
// 3 warning, 4 error.
//
// The service host fills in this record: how it runs and where messages can
// be shown. Every hook may be nullptr: the message is then not shown there.
struct log_host {
    int service_mode;      // 1: running as a service, 0: desktop mode
    const char *caption;   // message-box caption and log_write name (nullptr: process name)
    int desktop_threshold; // desktop-mode levels below it are dropped
    void *data;            // passed to the hooks
    // Event-log entry (service mode); nullptr while no event source is open.
    void (*report_event)(void *data, int type, int category, int event_id, const char *text);
    // Desktop window line; nullptr while the window does not exist.
    void (*show_line)(void *data, int level, const char *level_name, const char *text);
    // Message box with an OK button.
    void (*message_box)(void *data, const char *caption, const char *text);
};

// Event-log types.
enum { LOG_EVENT_ERROR = 1, LOG_EVENT_WARNING = 2, LOG_EVENT_INFORMATION = 4 };

// nullptr restores the default: desktop mode, nothing shown.
void log_set_host(const log_host *host);
// Registry value that mirrors every message passed on by log_event.
void log_set_mirror(const char *node, const char *value_name);
int log_event(const char *prefix, uint8_t level, const char *format, ...) LOG_PRINTF(3, 4);
// The desktop window's name of a host level ("Debug2" ... "Error").
const char *log_level_name(int level);
// The last message log_event formatted.
const char *log_event_message();
