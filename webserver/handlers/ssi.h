// ssi - server-side includes.
#pragma once

#include <cstdio>

#include "webserver/websvr.h"

void handle_ssi_request(websvr_connection *conn, const char *path);
// Scans an open page at include depth level, sending text and running tags.
void send_ssi_file(websvr_connection *conn, const char *path, FILE *fp, int level);
