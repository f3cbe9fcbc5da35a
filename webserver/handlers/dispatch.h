// dispatch - deciding what answers a parsed request.
#pragma once

#include "platform/files.h"
#include "webserver/websvr.h"

// The mapped path: a path buffer plus room for a separator and a terminator
// written by the index-file search.
constexpr size_t DISPATCH_PATH_SIZE = PATH_BUFFER_SIZE + 2;

void handle_request(websvr_connection *conn);
// Setter of "admin_uri": registers the administration page.
int set_admin_uri_option(websvr_context *ctx, const char *uri);
// Takes the administration page's entries out (a reload that moves or drops
// the page: the old address must not keep answering).
void remove_admin_uri(websvr_context *ctx);

// The handler and user data of a callback entry found by lookup_callback.
struct callback_match {
    websvr_callback_t handler;
    void *user_data;
};
// With a URI: the first entry with a pattern, the given is_auth flag and a
// pattern matching the whole URI. Without one: the first entry whose status
// code is 0 or status. 1 when found.
int lookup_callback(websvr_context *ctx, int is_auth, const char *uri, int status,
                    callback_match *match);
// root + URI, or an alias's directory + the rest of the URI, into path
// (DISPATCH_PATH_SIZE bytes) with separators normalised and each existing
// segment spelled as stored (map_uri_to_stored_path, with the connection's
// configuration). 1, or 0 with path empty when the URI maps nowhere.
int uri_to_path(websvr_connection *conn, const char *uri, char *path);
// Looks for the first "index_files" item in the directory path; 1 with path
// and st naming it, else 0 with path cut before its trailing separators.
int find_index_file(websvr_connection *conn, char *path, file_info *st);
