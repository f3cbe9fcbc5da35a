// auth - Digest authentication against password files.
#pragma once

#include <cstddef>
#include <cstdio>

#include "webserver/websvr.h"

// Fields of a Digest Authorization header; each points into the caller's
// buffer, null when the header lacks it.
struct digest_auth {
    char *user;
    char *uri;
    char *cnonce;
    char *response;
    char *qop;
    char *nc;
    char *nonce;
};

constexpr size_t AUTH_HEADER_BUFFER_SIZE = 8192;

// True when response is the expected digest for ha1 and the other fields.
int check_password(const char *method, const char *ha1, const char *uri, const char *nonce,
                   const char *nc, const char *cnonce, const char *qop, const char *response);
// True when the request has a Digest Authorization header; fills auth from a
// copy in buf (AUTH_HEADER_BUFFER_SIZE bytes) and the request's remote_user.
int parse_auth_header(websvr_connection *conn, char *buf, digest_auth *auth);
// True when the Authorization header is valid for the open password file.
int authorize(websvr_connection *conn, FILE *fp);
// What the caller already knows of path, so that it is not looked up twice.
enum path_kind { PATH_KIND_UNKNOWN = -1, PATH_KIND_OTHER = 0, PATH_KIND_DIRECTORY = 1 };

// The password file that guards path ("auth_gpass", else the directory's
// ".htpasswd"), or null. *refuse is set when no name could be formed or
// the file is there but cannot be read: what it guards stays closed.
FILE *open_auth_file(websvr_connection *conn, const char *path, int *refuse,
                     int kind = PATH_KIND_UNKNOWN);

// 1 when the request may go on for path, 0 when it must be challenged.
int check_authorization(websvr_connection *conn, const char *path, int kind = PATH_KIND_UNKNOWN);
// The same for a file reached through uri (null when it has none) with the
// request's credentials: "protect" by URI and by the stored path, then the
// global or the directory's password file.
int check_authorization_for(websvr_connection *conn, const char *uri, const char *path,
                            int kind = PATH_KIND_UNKNOWN);
void send_authorization_request(websvr_connection *conn);
// 1 when "auth_PUT" is set and the client authenticates against it.
int is_authorized_for_put(websvr_connection *conn);
// Adds, replaces or (empty password) deletes user's lines in the realm of
// "auth_realm". Returns 1 when the file was rewritten, 0 when it could not be.
int modify_password_file(websvr_context *ctx, const char *fname, const char *user,
                         const char *pass);
