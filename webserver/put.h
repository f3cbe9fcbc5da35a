// put - PUT uploads.
#pragma once

#include "webserver/websvr.h"

// Makes every directory on the way to path: 1 when path names a file, 0 when
// it ends with a separator (a directory), -1 when a directory cannot be made.
int put_dir(const char *path);
void handle_put_request(websvr_connection *conn, const char *path);
