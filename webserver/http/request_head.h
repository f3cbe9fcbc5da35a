// request_head - reading and parsing a request head (RFC 9112 sections 2
// and 5): a request line, field lines, and an empty line.
#pragma once

#include <cstdio>

#include "webserver/websvr.h"

// Reads from fp (or the socket or TLS session) into buf until a whole head
// is held or bufsiz bytes are: the head's length, or 0 (-1 for control
// bytes). *nread counts the bytes held. A CGI program's head is read so.
int read_request(FILE *fp, socket_handle sock, void *ssl, char *buf, int bufsiz, int *nread);
// Length of a CGI-style header block with its blank line; 0 while
// incomplete, -1 for control characters.
int get_request_len(const char *buf, int buflen);

// Where the request head at the front of buf ends, empty lines before its
// request line included: its length, 0 while its empty line has not
// arrived, -1 once a line holds a bare CR or a control byte (no later byte
// can mend it).
int request_head_end(const char *buf, int len);

enum head_verdict {
    HEAD_COMPLETE,   // *head_len bytes hold a valid head
    HEAD_INCOMPLETE, // fewer than MAX_REQUEST_SIZE bytes and no end yet
    HEAD_BAD,        // refused with 400
    HEAD_TOO_LARGE,  // more than MAX_HTTP_HEADERS field lines or bytes: 431
};

// Parses the head at the front of buf[0, len) in place into ri: texts are
// terminated inside buf, which is changed even when the head is refused.
// ri->request_method is set as soon as the request line is split, for an
// error answer to quote.
head_verdict parse_request_head(char *buf, int len, websvr_request_info *ri, int *head_len);
