// file_names - POSIX names are bytes: one spelling per name.
#include "platform/file_names.h"

#include <cstring>

bool file_names_equal(const char *a, size_t a_len, const char *b, size_t b_len) {
    return a_len == b_len && memcmp(a, b, a_len) == 0;
}

int resolve_stored_names(char *, size_t) {
    return 0;
}
