// cgi - CGI programs (RFC 3875).
#pragma once

#include "webserver/websvr.h"

void handle_cgi_request(websvr_connection *conn, const char *prog);
