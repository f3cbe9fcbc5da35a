// request_cycle - one request on a held connection, from its head to what
// happens to the connection next.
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
// Parses and answers the request whose head is at the front of the held
// connection's buffer.
void serve_one_request(websvr_connection *conn);
// After a response: 0 when the connection can carry the next request (the
// request body is consumed whole, or its unread rest left to the loop to
// discard in held->discard_left, and the next bytes are at the front of the
// held buffer), -1 when it must close.
int settle_after_response(websvr_connection *conn);
