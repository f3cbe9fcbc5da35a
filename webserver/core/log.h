// log - error log and access log.
#pragma once

#include <cstdint>
#include <cstdio>

#include "webserver/websvr.h"

void log_server_error(websvr_connection *conn, const char *fmt, ...)
    __attribute__((format(gnu_printf, 2, 3)));
// From now on the first message the calling thread logs is also copied
// into buffer (size bytes); a null buffer ends it.
void capture_first_message(char *buffer, size_t size);
// The same for every message the calling thread logs: each a line ending in
// a newline, as many as fit into buffer.
void capture_messages(char *buffer, size_t size);
// The shared record for messages that concern the server, not a request.
websvr_connection *connectionless(websvr_context *ctx);
void write_error_line(websvr_connection *conn, const websvr_request_info *info,
                      const char *message);
void log_access(websvr_connection *conn);
// Replaces the stream by the named file opened for appending (or by none for
// a null path). 1, or 0 with the old stream kept when the file cannot be opened.
int open_log_file(websvr_context *ctx, FILE **stream, const char *path);
// The two steps of open_log_file, for a change that must succeed whole:
// opens path (null: none) into *opened without touching the stream in use,
// 0 or -1 (logged); then puts it in place, closing the old stream.
int open_log_aside(websvr_context *ctx, const char *path, FILE **opened);
void install_log_stream(FILE **stream, FILE *opened);
