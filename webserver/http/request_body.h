// request_body - a request's body: whether it is here to be read, reading
// it where it waits, and the rules for bodies that arrive slowly or that
// nobody reads.
#pragma once

#include <cstdint>
#include <cstdio>

#include "webserver/websvr.h"

// A body the connection loop gathered before the request went (again) to a
// worker: in memory up to BODY_IN_MEMORY bytes, in a temporary file beyond.
struct gathered_body {
    char *memory;
    FILE *file;
    uint64_t length; // bytes stored so far
    int16_t failed;  // it did not arrive whole, or could not be kept
};
constexpr uint64_t BODY_IN_MEMORY = 64 * 1024;

// Whether the request's body can be read without waiting for the client:
// none is announced, all of it came with the head, or the loop gathered it;
// also true when the head makes reading it an error (no length, an unknown
// expectation) for handle_request_body to answer. Otherwise the request is
// set aside (conn->body_wanted) for the loop to gather its body, and the
// handler returns without answering: it runs again once the body is here.
// Call it before anything is done that must not happen twice.
bool body_at_hand(websvr_connection *conn);
// On a connection loop, before a handler that may wait (for a program, a
// disk walk, the body, a callback): sets the request aside for a worker
// (conn->wants_worker) and says so, and the handler returns without
// answering; the request runs again on a worker. False elsewhere.
bool leave_loop(websvr_connection *conn);
// Reads the body framed by Content-Length into post_data (or into fp when
// given), answering "100 Continue" when the client waits for it and has not
// been answered so. 1 when it was read whole; 0 after an error answer (411,
// 417, 577).
int handle_request_body(websvr_connection *conn, FILE *fp);

// A body arriving slower than this on average ends the request: fewer bytes
// than MIN_BODY_BYTES_PER_WINDOW in a window of BODY_RATE_WINDOW_SECONDS
// (about 1 KB/s), or nothing for READ_TIMEOUT_SECONDS.
constexpr int BODY_RATE_WINDOW_SECONDS = 30;
constexpr uint64_t MIN_BODY_BYTES_PER_WINDOW = 30 * 1024;
constexpr int BODY_READ_TIMEOUT_SECONDS = 30;

// Bodies nobody reads are discarded (by the connection loop, within
// DISCARD_TIMEOUT_SECONDS of the answer's end) up to this size for the
// connection to carry another request; a larger one closes it.
constexpr uint64_t MAX_DISCARDED_BODY = 1024 * 1024;
constexpr int DISCARD_TIMEOUT_SECONDS = 30;
// Whether count unread body bytes may be discarded for the connection to go
// on: not too many, and the client is not waiting for "100 Continue".
bool may_discard_unread_body(const websvr_connection *conn, uint64_t count);
// Whether the client may hold its body back until "100 Continue": an
// HTTP/1.1 request with an expectation.
bool waits_for_continue(const websvr_request_info *ri);
// Whether the expectation, when there is one, is the only one known.
bool expectation_is_known(const websvr_request_info *ri);
