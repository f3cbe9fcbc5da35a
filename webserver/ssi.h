// ssi - server-side includes.
#pragma once

#include "webserver/websvr.h"

void handle_ssi_request(websvr_connection *conn, const char *path);
