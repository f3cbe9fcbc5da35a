// log_event - the host front end: routes a message by level and run mode to
// the event log, the desktop window or a message box, and on to log_write.
#include <cstdarg>
#include <cstdio>

#include "logging/logging.h"
#include "registry/registry.h"

namespace {

// Messages are cut to 1023 characters plus the terminator, since vsnprintf below never writes past
// this size.
constexpr int MESSAGE_SIZE = 1024;

// In the default record, desktop mode with threshold 0 drops nothing and shows nothing. Only the
// log_write and mirror steps then act on a message.
log_host host_record = {0, nullptr, 0, nullptr, nullptr, nullptr, nullptr};
// Every log_event call overwrites this one buffer, and log_event_message hands out a pointer to
// it, so that text changes with the next call.
char message_buffer[MESSAGE_SIZE];
char *mirror_node = nullptr;
char *mirror_value = nullptr;

// Host level -> event-log type in service mode (0: not reported) and the
// level passed to log_write (-1: not passed on).
struct level_route {
    const char *name;
    int event_type;
    int library_level;
};
// Indexed directly by host level 0 to 4. For example, host level 3 (warning) reports
// LOG_EVENT_WARNING and passes LOG_LEVEL_WARNING on.
const level_route routes[] = {
    {"Debug2", 0, -1},
    {"Debug", 0, -1},
    {"Information", 0, LOG_LEVEL_INFO},
    {"Warning", LOG_EVENT_WARNING, LOG_LEVEL_WARNING},
    {"Error", LOG_EVENT_ERROR, LOG_LEVEL_ERROR},
};
// Used for any level above 4. Such a message shows as "Debug2", goes to the event log as
// information and reaches log_write at debug level, so it is filed only in debug mode.
const level_route above_error = {"Debug2", LOG_EVENT_INFORMATION, LOG_LEVEL_DEBUG};

const level_route &route_of(int level) {
    // Callers pass non-negative levels; log_level_name maps negatives to "Debug2" itself before
    // calling here.
    return level <= 4 ? routes[level] : above_error;
}

// Frees the previous copy and returns a new[] copy of text, or nullptr for nullptr. The first
// snprintf only measures the length, and the +1 makes room for the terminator.
char *replace_text(char *old, const char *text) {
    delete[] old;
    if (text == nullptr) return nullptr;
    size_t n = std::snprintf(nullptr, 0, "%s", text) + 1;
    char *copy = new char[n];
    std::snprintf(copy, n, "%s", text);
    return copy;
}

} // namespace

// The record is copied, but its caption and data stay pointers, so whatever they point to must
// outlive its use by log_event.
void log_set_host(const log_host *host) {
    if (host != nullptr)
        host_record = *host;
    else
        host_record = log_host{0, nullptr, 0, nullptr, nullptr, nullptr, nullptr};
}

// Mirroring happens only while both names are non-null, so passing nullptr for either one turns it
// off.
void log_set_mirror(const char *node, const char *value_name) {
    mirror_node = replace_text(mirror_node, node);
    mirror_value = replace_text(mirror_value, value_name);
}

const char *log_level_name(int level) {
    return level < 0 ? "Debug2" : route_of(level).name;
}

const char *log_event_message() {
    return message_buffer;
}

int log_event(const char *prefix, uint8_t level, const char *format, ...) {
    const log_host &host = host_record;
    // Service mode drops host levels 0 and 1. Desktop mode drops levels below the threshold. Both
    // paths return 1, as does a passed message.
    if (host.service_mode ? level < 2 : level < host.desktop_threshold) return 1;

    int used = 0;
    if (prefix != nullptr && prefix[0] != '\0')
        used = std::snprintf(message_buffer, sizeof message_buffer, "%s: ", prefix);
    // If the prefix filled or overflowed the buffer, the message starts at the last byte. For
    // example, a 1100-character prefix gives used = 1023, and vsnprintf gets size 1, writing only
    // the terminator.
    if (used < 0 || used >= MESSAGE_SIZE) used = MESSAGE_SIZE - 1;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message_buffer + used, sizeof message_buffer - used, format, ap);
    va_end(ap);

    const level_route &route = route_of(level);
    // Service mode reports only warnings and above. Desktop mode prefers the window and falls back
    // to a message box only while no window hook is set.
    if (host.service_mode) {
        if (level >= 3 && host.report_event != nullptr)
            host.report_event(host.data, route.event_type, 0, 1, message_buffer);
    } else if (host.show_line != nullptr) {
        host.show_line(host.data, level, route.name, message_buffer);
    } else if (host.message_box != nullptr) {
        host.message_box(host.data, host.caption, message_buffer);
    }
    // Information and above go on to the library logger. A nullptr caption makes log_write use the
    // process name.
    if (level >= 2)
        log_write(0, static_cast<uint32_t>(route.library_level), host.caption, message_buffer);
    if (mirror_node != nullptr && mirror_value != nullptr && reg_is_connected())
        SetValues(mirror_node, mirror_value, message_buffer);
    return 1;
}
