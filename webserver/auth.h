// auth - Digest authentication against password files.
#pragma once

#include "webserver/websvr.h"

// 1 when the request may go on for path, 0 when it must be challenged.
int check_authorization(websvr_connection *conn, const char *path);
void send_authorization_request(websvr_connection *conn);
// 1 when "auth_PUT" is set and the client authenticates against it.
int is_authorized_for_put(websvr_connection *conn);
// Adds, replaces or (empty password) deletes user's line; 1 or 0.
int modify_password_file(websvr_context *ctx, const char *fname, const char *user,
                         const char *pass);
