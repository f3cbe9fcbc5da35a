// request - argument checks and request framing shared by the operations.
#pragma once

#include <cstdarg>

// "" for a missing text argument: it travels as an empty line.
inline const char *reg_text(const char *s) {
    return s != nullptr ? s : "";
}

// 1 when connected; otherwise 0 and the last error text stays as it is.
int reg_check_connected();
// 1 for a usable node path, else "Missing Node Path." and 0.
int reg_check_node(const char *node);
// 1 for a usable value name, else "Missing Value Name." and 0.
int reg_check_name(const char *name);

// Request in pieces: SOH, pieces, then EOT and flush. Each returns 0 or -1.
int reg_request_begin(const char *format, ...) __attribute__((format(printf, 1, 2)));
int reg_request_piece(const char *format, ...) __attribute__((format(printf, 1, 2)));
int reg_request_end();
// A whole request in one piece; 0 or -10.
int reg_request(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Sends the request and returns the reply's status.
int reg_call(const char *keyword, const char *format, ...) __attribute__((format(printf, 2, 3)));
int reg_vcall(const char *keyword, const char *format, va_list args);

// The two shared payload line buffers.
extern char reg_line_a[];
extern char reg_line_b[];
