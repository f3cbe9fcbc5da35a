// memory - checked allocation wrappers and the library's last error text.
#pragma once

#include <cstdarg>
#include <cstddef>

// Allocation wrappers. The ones documented as "exit" write their message to
// standard error and end the process with exit status 1.

// size bytes (1 byte for 0); exit on failure.
void *checked_malloc(size_t size);
// Zero-filled size bytes, or nullptr on failure (no message).
void *checked_calloc(size_t size);
// nullptr block: checked_malloc(size); size 0: a fresh checked_malloc(1)
// block. On failure writes a message and returns nullptr; the old block stays
// valid.
void *checked_realloc(void *block, size_t size);
// nullptr: exit. Otherwise frees the block.
void checked_free(void *block);
// nullptr text or a failed copy: exit.
char *checked_strdup(const char *text);
// nullptr or empty text gives nullptr. A failed copy logs
// "Too little free memory to continue." and exits with status 1.
char *strdup_or_exit(const char *text);
// Frees the block unless it is nullptr.
void free_if_set(void *block);

// The process-wide reason of the last library failure (registry client,
// logging, support). Always terminated, at most LAST_ERROR_SIZE - 1 chars.
constexpr size_t LAST_ERROR_SIZE = 256;

void support_set_error(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void support_set_error_v(const char *format, va_list args);
void support_clear_error();
// The text itself (LAST_ERROR_SIZE bytes), writable for in-place edits.
char *support_last_error();

// The library logger (log_error, level 3 with the default name) sits above
// this library; it installs itself here so that support code can report.
// Without a logger the message goes to standard error with a line end.
typedef void (*support_error_logger)(const char *message);
void support_set_error_logger(support_error_logger logger);
void support_log_error(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
