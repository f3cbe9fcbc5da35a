// tls - placeholder until the run-time binding of the TLS library lands.
#include "webserver/tls.h"

#include "webserver/log.h"

// Logs that TLS is unavailable, naming the path (or an empty text when it is null), and returns 0,
// so the "ssl_cert" setting is always refused.
int set_ssl_option(websvr_context *ctx, const char *path) {
    log_server_error(connectionless(ctx), "%s: TLS is not available (%s)", "set_ssl_option",
                     path ? path : "");
    return 0;
}
// Every handshake fails (0); the session and context frees below only clear their pointers, and
// every read and write returns -1.
int tls_accept_connection(websvr_connection *) { return 0; }
void tls_free_session(websvr_connection *conn) { conn->ssl = nullptr; }
void tls_free_context(websvr_context *ctx) { ctx->ssl_ctx = nullptr; }
int tls_read(void *, void *, int) { return -1; }
int tls_write(void *, const void *, int) { return -1; }
