// request_body - reading a request's body, or discarding one nobody read.
#pragma once

#include <cstdint>
#include <cstdio>

#include "webserver/websvr.h"

// Reads the body framed by Content-Length into post_data (or into fp when
// given), answering "100 Continue" when the client waits for it. 1 when it
// arrived whole; 0 after an error answer (411, 417, 577).
int handle_request_body(websvr_connection *conn, FILE *fp);
// Reads and drops count bytes of a request body nobody read, at the pace a
// body must keep: 0, or -1 when they did not all come.
int skip_request_body(websvr_connection *conn, uint64_t count);
// Whether the client may hold its body back until "100 Continue": an
// HTTP/1.1 request with an expectation.
bool waits_for_continue(const websvr_request_info *ri);
