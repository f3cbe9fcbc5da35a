// request_cycle - one request on a held connection, from its head to what
// happens to the connection next.
#pragma once

#include <cstdint>

#include "webserver/websvr.h"

// A connection carries at most this many requests; the last answer closes.
constexpr int MAX_REQUESTS_PER_CONNECTION = 1000;

// The current configuration's keep_alive_timeout.
int64_t keep_alive_timeout_seconds(websvr_context *ctx);
// Whether the access list of the request's configuration still lets the
// client in (a list changed since the accept applies to kept-open
// connections too); a refusal is logged.
bool client_still_allowed(websvr_connection *conn);
// At the start of a request, once its head is valid: may the answer leave
// the connection open (the option, the client's wish, the request bound)?
void decide_keep_open(websvr_connection *conn);
// A request set aside until the loop has gathered its body: its parsed
// head (the texts point into the held buffer, which stays as it is, but
// the target, decoded in place by a pass, is kept as it came), and what
// the first pass decided.
struct parked_request {
    websvr_request_info info;
    int32_t head_len;
    int16_t keep_open;
    int16_t nonce_verdict; // a Digest nonce count is taken once per request
    uint64_t body_length;
    int64_t birth_time;
    char target[MAX_REQUEST_SIZE];
};
// Parses and answers the request whose head is at the front of the held
// connection's buffer, or answers a parked one now that its body is here.
// A handler that wants a body still on its way leaves the request parked
// (conn->body_wanted) for the loop, unanswered and unlogged.
void serve_one_request(websvr_connection *conn);
// Frees what the loop gathered for a parked request, and the request.
void release_parked_request(client_connection *c);
// After a response: 0 when the connection can carry the next request (the
// request body is consumed whole, or its unread rest left to the loop to
// discard in held->discard_left, and the next bytes are at the front of the
// held buffer), -1 when it must close.
int settle_after_response(websvr_connection *conn);
