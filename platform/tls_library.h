// tls_library - the file names under which the TLS library is bound at run time.
#pragma once

// Which export names a library pair carries.
enum tls_api {
    TLS_API_1_0 = 0,     // SSL_library_init, SSLv23_server_method, locking callbacks
    TLS_API_CURRENT = 1, // OPENSSL_init_ssl, TLS_server_method; thread-safe by itself
};

struct tls_library_names {
    const char *ssl_library;
    const char *crypto_library;
    int api; // tls_api
};

// The pairs to try, in order; count receives their number.
const tls_library_names *tls_library_candidates(int *count);

// Readies the process for a library that writes to our sockets with its own
// calls: on POSIX a peer that went away must give an error, not SIGPIPE.
void tls_library_prepare();
