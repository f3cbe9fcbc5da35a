// last_error - the client's failure reasons live in the library's shared
// last error text.
#include <cstdarg>

#include "registry/transport.h"
#include "support/memory.h"

void reg_set_error(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    support_set_error_v(format, ap);
    va_end(ap);
}

void reg_clear_error() {
    support_clear_error();
}

const char *reg_last_error() {
    return support_last_error();
}
