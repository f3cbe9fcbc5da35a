// cgi - CGI programs (RFC 3875).
#pragma once

#include <cstdio>

#include "webserver/websvr.h"

void handle_cgi_request(websvr_connection *conn, const char *prog);
// The response from a program's output: its header block, then the rest.
void send_cgi_response(websvr_connection *conn, FILE *out);
