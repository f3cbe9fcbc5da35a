// persistence - persistent connections (RFC 9112 section 9.3): what a
// response head says about its connection, what its length promises, and
// what the client asked for.
#pragma once

#include <cstdint>

#include "webserver/websvr.h"

// Whether the client lets the connection stay open after this request:
// HTTP/1.1 unless it says "Connection: close", HTTP/1.0 only when it says
// "Connection: keep-alive".
bool client_wants_keep_open(const websvr_request_info *ri);
// The Connection token ("close" or "keep-alive") of a response head whose
// body is body_bytes long; the length is recorded as promised. Here and in
// the two below, an error status answered before the request's body was
// read closes the connection.
const char *connection_token(websvr_connection *conn, uint64_t body_bytes);
// Header lines for an answer without a body whose head gives no length:
// none while the connection closes afterwards, else a zero length and
// keep-alive.
const char *empty_body_lines(websvr_connection *conn);
// A CGI program's head: a length of its own (and no Connection or
// Transfer-Encoding) lets the connection stay open; the caller then adds
// "Connection: keep-alive" when conn->length_promised is set.
void promise_cgi_length(websvr_connection *conn, const websvr_header *headers, int count);
