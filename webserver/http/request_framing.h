// request_framing - how a request's body is delimited: by one plain
// Content-Length, never by a transfer coding.
#pragma once

#include <cstdint>

#include "webserver/websvr.h"

// True with *value set when text is a plain decimal number (digits only,
// blanks around them aside) of at most 63 bits.
bool parse_content_length(const char *text, uint64_t *value);

// 0 when the request's body, if any, is framed by Content-Length headers that
// all hold the same plain number. Otherwise answers 400 "Bad Request" (a bad or
// disagreeing Content-Length) or 411 "Length Required" (a transfer coding other
// than identity) before anything is read or written, and returns -1.
int check_request_framing(websvr_connection *conn);

// Content-Length as a number; all ones (-1) when the header is absent (or is
// no plain number, which check_request_framing refuses beforehand).
uint64_t get_content_length(const websvr_connection *conn);
