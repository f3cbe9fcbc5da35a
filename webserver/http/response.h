// response - the response writer: websvr_write and websvr_printf (websvr.h),
// a file's bytes, and error answers.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "webserver/websvr.h"

// "Date: <now>\r\n", the line every answer carries after its status line
// (RFC 9110 section 6.6.1). The text stays until the thread's next call.
const char *date_line();
// An error answer with a text body ("Error <status>: <reason>" and the
// formatted detail), or the status handler registered for it.
void send_http_error(websvr_connection *conn, int status, const char *reason, const char *fmt,
                     ...) __attribute__((format(gnu_printf, 4, 5)));
// The body of a file response: length bytes from offset, straight from the
// file on a plain connection, through a copy buffer under TLS.
void send_file_body(websvr_connection *conn, file_descriptor fd, uint64_t offset,
                    uint64_t length);
