// request_framing - how a request's body is delimited (RFC 9112 section 6):
// by one plain Content-Length, never by a transfer coding.
#pragma once

#include <cstdint>

#include "webserver/websvr.h"

// True with *value set when text is a plain decimal number (digits only,
// blanks around them aside) of at most 63 bits.
bool parse_content_length(const char *text, uint64_t *value);

// 0 when the request has at most one Host and its body, if any, is framed
// by Content-Length lines that all hold the same plain number (a line may
// list it more than once). Otherwise answers before anything is read, and
// returns -1: 400 "Bad Request" (two Hosts, a bad or disagreeing
// Content-Length, a transfer coding beside a length), 411 "Length Required"
// (chunked, which this server does not read) or 501 "Not Implemented" (any
// other transfer coding). The connection then closes.
int check_request_framing(websvr_connection *conn);

// Content-Length as a number (its lines folded); all ones (-1) when absent
// (or no plain number, which check_request_framing refuses beforehand).
uint64_t get_content_length(const websvr_connection *conn);
