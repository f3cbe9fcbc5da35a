// dispatch - placeholder: every parsed request is answered 404 until request
// dispatch lands.
#include "webserver/dispatch.h"

#include "webserver/connection_io.h"

void handle_request(websvr_connection *conn) {
    send_http_error(conn, 404, "Not Found", "%s", "File not found");
}

int set_admin_uri_option(websvr_context *, const char *) { return 1; }
