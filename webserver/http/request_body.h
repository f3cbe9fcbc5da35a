// request_body - reading a request's body; the rule for one nobody read.
#pragma once

#include <cstdint>
#include <cstdio>

#include "webserver/websvr.h"

// Reads the body framed by Content-Length into post_data (or into fp when
// given), answering "100 Continue" when the client waits for it. 1 when it
// arrived whole; 0 after an error answer (411, 417, 577).
int handle_request_body(websvr_connection *conn, FILE *fp);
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
