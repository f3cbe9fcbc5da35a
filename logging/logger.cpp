// logger - log_write: the line prefix, the log file (opened for each line),
// the standard-error echo and the status values of the status node.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "logging/logging.h"
#include "logging/state.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/strings.h"
#include "registry/registry.h"
#include "support/memory.h"

// The library logger's single shared state. It is read and written without locks by every function
// here and in status.cpp.
log_state g_log;

namespace {

constexpr int PREFIX_SIZE = 256;
constexpr int TIMESTAMP_SIZE = 80;
constexpr int VALUE_NAME_SIZE = 160;
constexpr int LOG_PATH_SIZE = 264;
constexpr int LOGFILE_SETTING_SIZE = 261;

// Shared by all formatted helpers; text beyond 2047 characters is cut.
char format_buffer[LOG_FORMAT_BUFFER_SIZE];

// Opens and closes the file for each line, so every line is on disk when this returns. With no
// file set, the line is dropped without notice. Line shape: timestamp:prefix:message.
void write_file_line(const char *timestamp, const char *prefix, const char *message) {
    if (g_log.file_path == nullptr) return;
    FILE *f = std::fopen(g_log.file_path, "a+");
    if (f == nullptr) {
        std::fprintf(stderr, "Cant open logfile '%s'\n", g_log.file_path);
        return;
    }
    std::fprintf(f, "%s:%s:%s\n", timestamp, prefix, message);
    std::fclose(f);
}

// Builds the value name from format and name. For example, "%s_ERRORMSG" with "Scan" gives
// "Scan_ERRORMSG". Nothing is written without a status node or a registry session.
void set_status_value(const char *format, const char *name, const char *message) {
    if (g_log.status_node[0] == '\0' || !reg_is_connected()) return;
    char value_name[VALUE_NAME_SIZE];
    std::snprintf(value_name, sizeof value_name, format, name);
    SetValues(g_log.status_node, value_name, message);
}

// Support code reports its failures through the library logger.
void support_error_to_log(const char *message) {
    log_error(nullptr, message);
}
// The constructor of this file-scope object runs during static initialisation, so the support hook
// is in place before main.
struct install_support_logger {
    install_support_logger() { support_set_error_logger(support_error_to_log); }
} installed;

// Formats into the shared buffer, then logs with code 0.
int32_t vformatted(uint32_t level, const char *name, const char *format, va_list args) {
    std::vsnprintf(format_buffer, sizeof format_buffer, format, args);
    return log_write(0, level, name, format_buffer);
}

} // namespace

// Skipped until the registry is connected, so log_write retries on each call until it succeeds
// once. Debug is stored after log_set_file, so that call's echo still follows the previous debug
// flag. An empty or unreadable logfile setting falls back to the default file name.
void log_load_settings() {
    if (g_log.settings_loaded || !reg_is_connected()) return;
    int debug = GetValueBool(LOG_SETTINGS_NODE, "DebugMode", 0);
    g_log.status_switch = GetValueBool(LOG_SETTINGS_NODE, "status", 1);
    char path[LOGFILE_SETTING_SIZE];
    if (GetValue(LOG_SETTINGS_NODE, "logfile", path, sizeof path) != 0) path[0] = '\0';
    if (path[0] == '\0') std::snprintf(path, sizeof path, "%s", LOG_DEFAULT_FILE);
    log_set_file(path);
    g_log.debug = debug;
    g_log.settings_loaded = 1;
}

// Returns code unchanged, so callers can return it directly. Example prefix: job 7, name "Scan",
// code 0, level 3 gives "7:Scan:0:3:".
int32_t log_write(int32_t code, uint32_t level, const char *name, const char *message) {
    int64_t now = wall_clock_seconds();
    if (!g_log.settings_loaded) log_load_settings();
    if (name == nullptr) name = g_log.process_name;
    if (message == nullptr) message = "";
    std::tm tm;
    std::memset(&tm, 0, sizeof tm);
    local_time(now, &tm);
    char prefix[PREFIX_SIZE];
    std::snprintf(prefix, sizeof prefix, "%ld:%s:%d:%d:", static_cast<long>(g_log.job), name,
                  static_cast<int>(code), static_cast<int>(level));
    // The debug echo comes before the level check, so even levels above fatal are echoed.
    if (g_log.debug) {
        std::fprintf(stderr, "%s:", prefix);
        write_escaped(stderr, message, std::strlen(message));
        std::fputc('\n', stderr);
    }
    // Levels above fatal are never filed or stored on the status node.
    if (level > LOG_LEVEL_FATAL) return code;

    char timestamp[TIMESTAMP_SIZE];
    std::snprintf(timestamp, sizeof timestamp, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (level == LOG_LEVEL_DEBUG) {
        if (g_log.debug) write_file_line(timestamp, prefix, message);
    } else if (level == LOG_LEVEL_INFO) {
        write_file_line(timestamp, prefix, message);
        // Info lines also publish the message and the time. LASTMODIFIED holds the seconds cut to
        // 32 bits.
        if (g_log.status_node[0] != '\0' && reg_is_connected()) {
            set_status_value("%s_STATUSMSG", name, message);
            SetValueFormat(g_log.status_node, "LASTMODIFIED", "%ld",
                           static_cast<long>(static_cast<int32_t>(now)));
        }
    } else {
        write_file_line(timestamp, prefix, message);
        // The ">>" echo to standard error appears only while neither a log file nor a command is
        // set.
        if (g_log.file_path == nullptr && g_log.command == nullptr) {
            // The message brings its own line end; nothing inside it starts a line.
            size_t n = std::strlen(message);
            bool ends_line = n > 0 && message[n - 1] == '\n';
            std::fprintf(stderr, ">>%s:", prefix);
            write_escaped(stderr, message, ends_line ? n - 1 : n);
            if (ends_line) std::fputc('\n', stderr);
        }
        static const char *const names[] = {"%s_WARNINGMSG", "%s_ERRORMSG", "%s_FATALMSG"};
        // Levels 2 to 4 index this table: 2 gives WARNINGMSG, 3 ERRORMSG, 4 FATALMSG.
        set_status_value(names[level - LOG_LEVEL_WARNING], name, message);
    }
    return code;
}

// Fixed-level wrappers, all with code 0.
int32_t log_debug(const char *name, const char *message) {
    return log_write(0, 0, name, message);
}
int32_t log_info(const char *name, const char *message) {
    return log_write(0, 1, name, message);
}
int32_t log_warning(const char *name, const char *message) {
    return log_write(0, 2, name, message);
}
int32_t log_error(const char *name, const char *message) {
    return log_write(0, 3, name, message);
}

int32_t log_vdebugf(const char *name, const char *format, va_list args) {
    // Without debug mode, nothing is formatted and 0 is returned. The other levels always format.
    if (!g_log.debug) return 0;
    return vformatted(LOG_LEVEL_DEBUG, name, format, args);
}
int32_t log_vinfof(const char *name, const char *format, va_list args) {
    return vformatted(LOG_LEVEL_INFO, name, format, args);
}
int32_t log_vwarningf(const char *name, const char *format, va_list args) {
    return vformatted(LOG_LEVEL_WARNING, name, format, args);
}
int32_t log_verrorf(const char *name, const char *format, va_list args) {
    return vformatted(LOG_LEVEL_ERROR, name, format, args);
}

// Defines each variadic function as a wrapper around its va_list version.
#define LOG_FORWARD(fn, vfn)                                                                       \
    int32_t fn(const char *name, const char *format, ...) {                                        \
        va_list ap;                                                                                \
        va_start(ap, format);                                                                      \
        int32_t rc = vfn(name, format, ap);                                                        \
        va_end(ap);                                                                                \
        return rc;                                                                                 \
    }
LOG_FORWARD(log_debugf, log_vdebugf)
LOG_FORWARD(log_infof, log_vinfof)
LOG_FORWARD(log_warningf, log_vwarningf)
LOG_FORWARD(log_errorf, log_verrorf)
#undef LOG_FORWARD

void log_set_file(const char *path) {
    if (g_log.file_path != nullptr) checked_free(g_log.file_path);
    // Cleared first, so a path that cannot be joined leaves no log file rather than the old one.
    g_log.file_path = nullptr;
    if (path != nullptr) {
        // A path containing the separator is used as given. A bare name is joined to GVHOME, for
        // example "x.log" becomes GVHOME, the separator, then "x.log". Without GVHOME, no file is
        // kept.
        if (std::strchr(path, PLATFORM_SEPARATOR) != nullptr) {
            g_log.file_path = checked_strdup(path);
        } else if (const char *home = std::getenv("GVHOME")) {
            char joined[LOG_PATH_SIZE];
            int n = std::snprintf(joined, sizeof joined, "%s%c%s", home, PLATFORM_SEPARATOR, path);
            // A cut path would name some other file: keep none instead.
            if (n >= 0 && n < static_cast<int>(sizeof joined))
                g_log.file_path = checked_strdup(joined);
        }
    }
    if (g_log.debug)
        std::fprintf(stderr, "log file option=%s\n",
                     g_log.file_path != nullptr ? g_log.file_path : "");
}

const char *log_get_file() {
    return g_log.file_path;
}

void log_set_command(const char *text) {
    // Here a set command only stops the ">>" standard-error echo in log_write.
    if (g_log.command != nullptr) checked_free(g_log.command);
    g_log.command = checked_strdup(text);
    if (g_log.debug) std::fprintf(stderr, "log cmd option=%s\n", g_log.command);
}

void log_set_debug(int flag) {
    g_log.debug = flag;
}
int log_get_debug() {
    return g_log.debug;
}
int log_get_status_switch() {
    return g_log.status_switch;
}

// Frees both strings and clears the pointers, so a later log_set_file or log_set_command starts
// fresh.
void log_release() {
    std::free(g_log.file_path);
    std::free(g_log.command);
    g_log.file_path = nullptr;
    g_log.command = nullptr;
}
