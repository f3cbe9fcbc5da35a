// log - error log, access log and the IP access list.
#pragma once

#include <cstdint>
#include <cstdio>

#include "webserver/websvr.h"

void log_server_error(websvr_connection *conn, const char *fmt, ...)
    __attribute__((format(gnu_printf, 2, 3)));
// From now on the first message the calling thread logs is also copied
// into buffer (size bytes); a null buffer ends it.
void capture_first_message(char *buffer, size_t size);
// The shared record for messages that concern the server, not a request.
websvr_connection *connectionless(websvr_context *ctx);
void write_error_line(websvr_connection *conn, const websvr_request_info *info,
                      const char *message);
void log_access(websvr_connection *conn);
int open_log_file(websvr_context *ctx, FILE **stream, const char *path);
// Opens path anew in the place of *stream (after the file was moved away, as
// a log rotation does); on failure logs why and keeps the old stream. 0 or -1;
// nothing is done without a path.
int reopen_log_file(websvr_context *ctx, FILE **stream, const char *path);
// 1 allowed, 0 denied, -1 malformed list (logged).
int check_acl(websvr_context *ctx, const char *list, uint32_t remote_ip);
int set_acl_option(websvr_context *ctx, const char *value);
