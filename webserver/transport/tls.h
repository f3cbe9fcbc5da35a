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
// Its two steps, for a change that must succeed whole: a context with the
// certificate and key of path, made aside (0, or -1 logged); then put in
// place of the one in use; or freed unused.
int tls_context_aside(websvr_context *ctx, const char *path, void **ssl_ctx);
void tls_install_context(websvr_context *ctx, void *ssl_ctx);
void tls_discard_context(void *ssl_ctx);
// Creates the session of an accepted socket, made non-blocking: 0, or -1
// when the library or the context refuses.
int tls_begin_session(websvr_context *ctx, socket_handle sock, void **ssl);
// Results of the no-wait calls when the library needs the socket readable
// or writable before it can go on.
constexpr int TLS_WANT_READ = -2;
constexpr int TLS_WANT_WRITE = -3;
// One step of the server handshake without waiting: 1 once complete,
// TLS_WANT_READ, TLS_WANT_WRITE, or -1 when it failed.
int tls_handshake_step(void *ssl);
// Decrypted bytes without waiting: bytes read, 0 at the end, TLS_WANT_READ,
// TLS_WANT_WRITE, or -1 on error.
int tls_read_nowait(void *ssl, void *buf, int len);
// Encrypts and sends what the socket takes now: bytes taken, TLS_WANT_WRITE
// or TLS_WANT_READ when the library must wait (the same bytes are to be
// offered again then, from wherever they are kept), or -1 on an error.
int tls_write_nowait(void *ssl, const void *buf, int len);
// Sends the close_notify alert without waiting for the client's reply (a
// close-delimited answer is then known to be whole, and the session stays
// resumable), then frees the session.
void tls_free(void *ssl);
void tls_free_context(websvr_context *ctx);
// The session's socket is non-blocking: a read waits for data until deadline
// (monotonic seconds); a write waits at most timeout_seconds each time the
// peer takes nothing. Results as SSL_read and SSL_write give them.
int tls_read(void *ssl, socket_handle sock, void *buf, int len, int64_t deadline);
// With a pace, a write also gives up when the peer falls behind it.
int tls_write(void *ssl, socket_handle sock, const void *buf, int len, int timeout_seconds,
              send_pace *pace = nullptr);
