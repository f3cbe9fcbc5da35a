// request_head - reading and splitting a request head.
#pragma once

#include <cstdio>

#include "webserver/websvr.h"

// Reads from fp (or the socket or TLS session) into buf until a whole head
// is held or bufsiz bytes are: the head's length, or 0 (-1 for control
// bytes). *nread counts the bytes held.
int read_request(FILE *fp, socket_handle sock, void *ssl, char *buf, int bufsiz, int *nread);
// Length of the header block with its blank line; 0 while incomplete, -1 for
// control characters.
int get_request_len(const char *buf, int buflen);
// Splits a terminated header block in place into ri (method, uri, version,
// headers); 1 when it names a known method and an absolute path, else 0.
int parse_http_request(char *buf, websvr_request_info *ri);
