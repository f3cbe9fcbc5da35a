// service_errors - the texts of the service manager's error codes.
#include <cstdint>
#include <cstdio>

#include "platform/files.h"
#include "service/host.h"
#include "webserver/config/config_file.h"

namespace {

// One entry of the lookup table: a numeric service error code and the message shown for it.
struct error_row {
    unsigned long code;
    const char *text;
};
// service_error_text searches this table from front to back; a code that no row lists falls
// through to the numeric form.
const error_row error_texts[] = {
    {ERR_PATH_NOT_FOUND, "Service executiable file can not be located."},
    {ERR_ACCESS_DENIED, "Access Denied"},
    {ERR_INVALID_HANDLE, "Invalid service handle."},
    {ERR_DEPENDENT_SERVICES_RUNNING,
     "Can't stop since another service is dependent on this service."},
    {ERR_SERVICE_REQUEST_TIMEOUT,
     "Timedout while waiting for service to respond to start request."},
    {ERR_SERVICE_DOES_NOT_EXIST, "Service does not exist on this machine."},
    {ERR_SERVICE_DEPENDENCY_FAIL, "A service needed by this service is not running."},
    {ERR_SERVICE_MARKED_FOR_DELETE, "Service already marked for deleting."},
};

// Shared result buffer. Each call overwrites it, so a returned pointer stays valid only until the
// next call, from any thread.
char error_buffer[256];

} // namespace

// Copies the matching row's text into error_buffer and returns that buffer; a text longer than 255
// characters would be cut.
const char *service_error_text(unsigned long code) {
    for (const error_row &row : error_texts) {
        if (row.code == code) {
            std::snprintf(error_buffer, sizeof error_buffer, "%s", row.text);
            return error_buffer;
        }
    }
    // The code is reread as a signed 32-bit value, so 0xFFFFFFFF prints as "System Error: -1".
    std::snprintf(error_buffer, sizeof error_buffer, "System Error: %ld",
                  static_cast<long>(static_cast<int32_t>(code)));
    return error_buffer;
}

// Reads the configuration the way a start with only the program's own name would, and keeps the
// last error_log setting it finds. It returns an empty string when the program directory is
// unknown or no such setting exists.
std::string configured_error_log() {
    char folder[PATH_BUFFER_SIZE];
    if (get_program_directory(folder) == nullptr) return "";
    // The file beside the program, as a start without arguments reads it.
    std::string program = std::string(folder) + PLATFORM_SEPARATOR + "crvnwebserver";
    // argv points into program's buffer, so program must stay alive until read_config_source
    // returns.
    char *argv[] = {&program[0], nullptr};
    config_source src;
    read_config_source(argv, false, &src);
    std::string log;
    for (const config_setting &item : src.items)
        if (item.name == "error_log") log = item.value;
    return log;
}
