// put - PUT uploads.
#pragma once

#include "webserver/websvr.h"

// Makes every directory on the way to path: 1 when path names a file, 0 when
// it ends with a separator (a directory), -1 when a directory cannot be made.
int put_dir(const char *path);
void handle_put_request(websvr_connection *conn, const char *path);

// Folder levels below a served directory searched for stale upload files.
constexpr int UPLOAD_SWEEP_DEPTH = 16;
// Removes the upload temporary files in dir and, down to depth further
// levels, in the directories below it.
void remove_upload_temporaries(const char *dir, int depth);
// The same for the document root and every alias directory: uploads that a
// process ended in the middle of leave files nobody will finish.
void remove_stale_uploads(websvr_context *ctx);
