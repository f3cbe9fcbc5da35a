// persistence - persistent connections (RFC 9112 section 9.3): whether a
// response may leave its connection open, what its head says about it, and
// settling a connection for its next request.
#pragma once

#include <cstdint>

#include "webserver/websvr.h"

// A connection carries at most this many requests; the last answer closes.
constexpr int MAX_REQUESTS_PER_CONNECTION = 1000;

// The current configuration's keep_alive_timeout.
int64_t keep_alive_timeout_seconds(websvr_context *ctx);

// At the start of a request, once its head is valid: may the answer leave
// the connection open (the option, the client's wish, the request bound)?
void decide_keep_open(websvr_connection *conn);
// The Connection token ("close" or "keep-alive") of a response head whose
// body is body_bytes long; the length is recorded as promised.
const char *connection_token(websvr_connection *conn, uint64_t body_bytes);
// Header lines for an answer without a body whose head gives no length:
// none while the connection closes afterwards, else a zero length and
// keep-alive.
const char *empty_body_lines(websvr_connection *conn);
// A CGI program's head: a length of its own (and no Connection or
// Transfer-Encoding) lets the connection stay open; the caller then adds
// "Connection: keep-alive" when conn->length_promised is set.
void promise_cgi_length(websvr_connection *conn, const websvr_header *headers, int count);
// After a response: 0 when the connection can carry the next request (the
// request body is consumed whole and the next bytes are at the front of the
// held buffer), -1 when it must close.
int settle_after_response(websvr_connection *conn);
