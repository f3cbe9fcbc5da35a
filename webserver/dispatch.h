// dispatch - deciding what answers a parsed request.
#pragma once

#include "webserver/websvr.h"

void handle_request(websvr_connection *conn);
// Setter of "admin_uri": registers the administration page.
int set_admin_uri_option(websvr_context *ctx, const char *uri);
