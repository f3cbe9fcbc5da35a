// tls - TLS through the OpenSSL libraries bound at run time.
#pragma once

#include <cstdint>

#include "webserver/websvr.h"

// One row of a function table: exported name and the slot load_dll fills.
struct tls_function {
    const char *name;
    void *address;
};

// Loads library and fills every row of table in order; logs and returns 0 at
// the library or the first name that cannot be found.
int load_dll(websvr_context *ctx, const char *library, tls_function *table, int count);

// Setter of "ssl_cert".
int set_ssl_option(websvr_context *ctx, const char *path);
// Creates the session of a TLS connection and runs the server handshake;
// logs and returns 0 on failure.
int tls_accept_connection(websvr_connection *conn);
void tls_free_session(websvr_connection *conn);
void tls_free_context(websvr_context *ctx);
// The session's socket is non-blocking: a read waits for data until deadline
// (wall-clock seconds); a write waits at most timeout_seconds each time the
// peer takes nothing. Results as SSL_read and SSL_write give them.
int tls_read(void *ssl, socket_handle sock, void *buf, int len, int64_t deadline);
int tls_write(void *ssl, socket_handle sock, const void *buf, int len, int timeout_seconds);
