// put - PUT uploads.
#pragma once

#include "webserver/websvr.h"

void handle_put_request(websvr_connection *conn, const char *path);
