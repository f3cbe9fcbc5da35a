// connection_reads - what a connection loop reads of a held connection
// without waiting: request heads, the body of a request set aside for it,
// and unread bodies to drop; and the rule a body's pace must keep.
#pragma once

#include <cstdint>

#include "webserver/server/connection_loop.h"

// What has arrived, without waiting: bytes, 0 at the end, NET_WOULD_BLOCK,
// or -1 on an error (wants_write set while TLS must write first).
int read_available(client_connection *c, char *at, int room);
// Frees the buffer of a connection that holds no bytes.
void release_buffer(client_connection *c);
// Drops what has arrived of an unread body (discard_left), never reading
// past it: 1 when all of it is gone, 0 when more must arrive, -1 when the
// connection ends. scratch holds MAX_REQUEST_SIZE bytes.
int discard_arrived(client_connection *c, char *scratch);
// Starts gathering a parked request's body: the bytes that came with the
// head first, then "100 Continue" when the client waits for it. False when
// the connection must close.
bool begin_gathering(client_connection *c);
// Reads what has arrived of a parked request's body, never past it: 1 when
// all of it is here, 0 when more must arrive, -1 when it cannot be had.
int gather_arrived(client_connection *c, char *scratch);
// Whether a body being gathered broke the pace rule at now (monotonic ms):
// nothing within the read time-out, or too little in a window (a window
// that ends well starts the next).
bool body_too_slow(client_connection *c, int64_t now);
