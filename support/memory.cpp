// memory - checked allocation wrappers and the library's last error text.
#include "support/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Static storage starts zeroed, so the text reads empty until the first support_set_error.
char last_error[LAST_ERROR_SIZE];
// Null until support_set_error_logger installs one; support_log_error then falls back to standard
// error.
support_error_logger error_logger;

[[noreturn]] void exit_with(const char *message) {
    fputs(message, stderr);
    fflush(stderr);
    exit(1);
}

} // namespace

void *checked_malloc(size_t size) {
    // malloc(0) may return nullptr, which the check below would take for a failure, so a zero
    // request becomes one byte.
    if (size == 0) size = 1;
    void *block = malloc(size);
    if (block == nullptr) {
        fprintf(stderr,
                "Malloc: malloc returned NULL pointer attempting to allocate %u bytes of memory.\n",
                (unsigned)size);
        fflush(stderr);
        exit(1);
    }
    return block;
}

void *checked_calloc(size_t size) {
    // Unlike the other wrappers, this one neither writes a message nor exits, so callers must test
    // for nullptr.
    return calloc(1, size);
}

void *checked_realloc(void *block, size_t size) {
    if (block == nullptr) return checked_malloc(size);
    // The old block is left to the caller: it may still hold data it needs.
    if (size == 0) return checked_malloc(1);
    void *grown = realloc(block, size);
    if (grown == nullptr) {
        fputs("Realloc: realloc returned NULL pointer\n", stderr);
        fflush(stderr);
    }
    return grown;
}

void checked_free(void *block) {
    // A nullptr ends the process here, while free itself would accept it; free_if_set is the form
    // that accepts nullptr.
    if (block == nullptr) exit_with("Free: Attempted to free NULL pointer\n");
    free(block);
}

char *checked_strdup(const char *text) {
    if (text == nullptr) exit_with("Strdup: Attempted to duplicate NULL pointer\n");
    size_t size = strlen(text) + 1;
    char *copy = (char *)malloc(size);
    if (copy == nullptr) exit_with("Strdup: strdup returned NULL pointer\n");
    memcpy(copy, text, size);
    return copy;
}

char *strdup_or_exit(const char *text) {
    // An empty text yields nullptr rather than an empty copy, so callers such as temp_dir read
    // nullptr as "nothing set".
    if (text == nullptr || text[0] == '\0') return nullptr;
    size_t size = strlen(text) + 1;
    char *copy = (char *)malloc(size);
    if (copy == nullptr) {
        support_log_error("%s", "Too little free memory to continue.");
        exit(1);
    }
    memcpy(copy, text, size);
    return copy;
}

void free_if_set(void *block) {
    if (block != nullptr) free(block);
}

void support_set_error_v(const char *format, va_list args) {
    // Longer output is cut to LAST_ERROR_SIZE - 1 characters and stays terminated.
    vsnprintf(last_error, sizeof last_error, format, args);
}

void support_set_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    support_set_error_v(format, args);
    va_end(args);
}

void support_clear_error() {
    last_error[0] = '\0';
}

char *support_last_error() {
    return last_error;
}

void support_set_error_logger(support_error_logger logger) {
    error_logger = logger;
}

void support_log_error(const char *format, ...) {
    char message[2048];
    va_list args;
    va_start(args, format);
    // Messages longer than 2047 characters are cut to fit the local buffer.
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // An installed logger takes the message instead of standard error, never both.
    if (error_logger != nullptr) {
        error_logger(message);
        return;
    }
    fprintf(stderr, "%s\n", message);
    fflush(stderr);
}
