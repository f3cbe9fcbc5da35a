// tls - TLS through the OpenSSL libraries, bound by name when "ssl_cert" is set.
//
// The 1.0 libraries come first; OpenSSL 1.1 and later no longer export
// SSL_library_init, SSLv23_server_method or the locking callbacks, so the
// current library is bound under its own names and needs no locks from us.
#include "webserver/transport/tls.h"

#include <cstdint>
#include <cstdlib>

#include "platform/dynlib.h"
#include "platform/errors.h"
#include "platform/local_time.h"
#include "platform/net.h"
#include "platform/threads.h"
#include "platform/tls_library.h"
#include "webserver/core/log.h"
#include "webserver/config/option_table.h"

namespace {

constexpr int PEM_FILE_TYPE = 1; // SSL_FILETYPE_PEM
constexpr int CRYPTO_LOCK_BIT = 1;
// SSL_get_error: the call needs the socket to become readable or writable.
constexpr int SSL_ERROR_WANT_READ = 2;
constexpr int SSL_ERROR_WANT_WRITE = 3;

// Rows of the ssl library's tables, in lookup order.
enum ssl_row {
    F_SSL_FREE,
    F_SSL_ACCEPT,
    F_SSL_CONNECT,
    F_SSL_READ,
    F_SSL_WRITE,
    F_SSL_GET_ERROR,
    F_SSL_SET_FD,
    F_SSL_NEW,
    F_SSL_CTX_NEW,
    F_SERVER_METHOD,
    F_LIBRARY_INIT,
    F_USE_PRIVATE_KEY_FILE,
    F_USE_CERTIFICATE_FILE,
    F_SET_DEFAULT_PASSWD_CB,
    F_SSL_CTX_FREE,
    NUM_SSL_ROWS
};

enum crypto_row { F_NUM_LOCKS, F_SET_LOCKING_CALLBACK, F_SET_ID_CALLBACK, NUM_CRYPTO_ROWS };

tls_function ssl_1_0[NUM_SSL_ROWS] = {
    {"SSL_free", nullptr},
    {"SSL_accept", nullptr},
    {"SSL_connect", nullptr},
    {"SSL_read", nullptr},
    {"SSL_write", nullptr},
    {"SSL_get_error", nullptr},
    {"SSL_set_fd", nullptr},
    {"SSL_new", nullptr},
    {"SSL_CTX_new", nullptr},
    {"SSLv23_server_method", nullptr},
    {"SSL_library_init", nullptr},
    {"SSL_CTX_use_PrivateKey_file", nullptr},
    {"SSL_CTX_use_certificate_file", nullptr},
    {"SSL_CTX_set_default_passwd_cb", nullptr},
    {"SSL_CTX_free", nullptr},
};

tls_function crypto_1_0[NUM_CRYPTO_ROWS] = {
    {"CRYPTO_num_locks", nullptr},
    {"CRYPTO_set_locking_callback", nullptr},
    {"CRYPTO_set_id_callback", nullptr},
};

// Same rows and order; two entry points carry their current names.
tls_function ssl_current[NUM_SSL_ROWS] = {
    {"SSL_free", nullptr},
    {"SSL_accept", nullptr},
    {"SSL_connect", nullptr},
    {"SSL_read", nullptr},
    {"SSL_write", nullptr},
    {"SSL_get_error", nullptr},
    {"SSL_set_fd", nullptr},
    {"SSL_new", nullptr},
    {"SSL_CTX_new", nullptr},
    {"TLS_server_method", nullptr},
    {"OPENSSL_init_ssl", nullptr},
    {"SSL_CTX_use_PrivateKey_file", nullptr},
    {"SSL_CTX_use_certificate_file", nullptr},
    {"SSL_CTX_set_default_passwd_cb", nullptr},
    {"SSL_CTX_free", nullptr},
};

// The current libcrypto needs no callbacks; this row only confirms its kind.
tls_function crypto_current[] = {
    {"OpenSSL_version_num", nullptr},
};
constexpr int NUM_CRYPTO_CURRENT_ROWS = sizeof(crypto_current) / sizeof(crypto_current[0]);

// Entry points used where the library has them: the suites a context offers
// and in whose order (1.0 sets options through SSL_CTX_ctrl, later ones
// through SSL_CTX_set_options), the close that keeps a session for
// resumption, and the handshake events that tell a client's renegotiation.
enum optional_row {
    F_SET_CIPHER_LIST,
    F_SSL_CTX_CTRL,
    F_SET_OPTIONS,
    F_SSL_SHUTDOWN,
    F_SET_INFO_CALLBACK,
    F_SET_EX_DATA,
    F_GET_EX_DATA,
    NUM_OPTIONAL_ROWS
};
tls_function ssl_optional[NUM_OPTIONAL_ROWS] = {
    {"SSL_CTX_set_cipher_list", nullptr},
    {"SSL_CTX_ctrl", nullptr},
    {"SSL_CTX_set_options", nullptr},
    {"SSL_shutdown", nullptr},
    {"SSL_CTX_set_info_callback", nullptr},
    {"SSL_set_ex_data", nullptr},
    {"SSL_get_ex_data", nullptr},
};
// From the crypto library: what a failed call left in the thread's error
// queue would make the next connection's SSL_get_error report a failure.
tls_function crypto_optional[] = {
    {"ERR_clear_error", nullptr},
};

constexpr int SSL_CTRL_OPTIONS = 32;
constexpr int SSL_CTRL_MODE = 33;
// A write may take part of what it is given, and a write the socket had no
// room for is offered again from wherever the bytes wait by then.
constexpr long SSL_MODE_ENABLE_PARTIAL_WRITE = 0x1;
constexpr long SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER = 0x2;
constexpr int SSL_CTRL_SET_ECDH_AUTO = 94; // 1.0.2: pick the curve with the client
constexpr uint64_t SSL_OP_CIPHER_SERVER_PREFERENCE = 0x00400000;
// Suites up to TLS 1.2 (1.3 has only forward-secret AEAD suites): key
// exchange with forward secrecy and AEAD only, in the server's order. CBC
// suites are left out (their MAC-then-encrypt invites padding oracles such
// as Lucky13); every client of TLS 1.2 has AES-GCM.
constexpr char SERVER_CIPHERS[] = "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20:"
                                  "!aNULL:!eNULL:!PSK:!SRP:!DSS";

// The bound ssl table and its kind; written only by set_ssl_option.
tls_function *bound_ssl = nullptr;
int bound_api = TLS_API_1_0;

// Locks handed to a 1.0 library; created once and kept for the process,
// since the library may hold one of them on another thread at any time.
lock *tls_locks = nullptr;
int num_tls_locks = 0;

template <typename F> F ssl_fn(int row) {
    return reinterpret_cast<F>(bound_ssl[row].address);
}

template <typename F> F crypto_fn(int row) {
    return reinterpret_cast<F>(crypto_1_0[row].address);
}

void locking_callback(int mode, int n, const char *, int) {
    if (n < 0 || n >= num_tls_locks) return;
    if (mode & CRYPTO_LOCK_BIT) {
        lock_acquire(&tls_locks[n]);
    } else {
        lock_release(&tls_locks[n]);
    }
}

unsigned long thread_id_callback() {
    return current_thread_id();
}

// Fills the table from library. On failure *missing names the library (not
// loaded) or the first function not found, and is_library tells which.
int bind_library(const char *library, tls_function *table, int count, const char **missing,
                 int *is_library) {
    void *module = load_library(library);
    if (module == nullptr) {
        *missing = library;
        *is_library = 1;
        return 0;
    }
    for (int i = 0; i < count; i++) {
        table[i].address = find_symbol(module, table[i].name);
        if (table[i].address == nullptr) {
            *missing = table[i].name;
            *is_library = 0;
            return 0;
        }
    }
    return 1;
}

// Binds one pair of libraries; only the last pair tried reports its failure.
int bind_pair(websvr_context *ctx, const tls_library_names *names, int report) {
    tls_function *ssl_table = names->api == TLS_API_1_0 ? ssl_1_0 : ssl_current;
    tls_function *crypto_table = names->api == TLS_API_1_0 ? crypto_1_0 : crypto_current;
    int crypto_rows = names->api == TLS_API_1_0 ? NUM_CRYPTO_ROWS : NUM_CRYPTO_CURRENT_ROWS;
    if (report) {
        if (!load_dll(ctx, names->ssl_library, ssl_table, NUM_SSL_ROWS)) return 0;
        if (!load_dll(ctx, names->crypto_library, crypto_table, crypto_rows)) return 0;
    } else {
        const char *missing = nullptr;
        int is_library = 0;
        if (!bind_library(names->ssl_library, ssl_table, NUM_SSL_ROWS, &missing, &is_library) ||
            !bind_library(names->crypto_library, crypto_table, crypto_rows, &missing,
                          &is_library)) {
            return 0;
        }
    }
    bound_ssl = ssl_table;
    bound_api = names->api;
    void *module = load_library(names->ssl_library);
    for (tls_function &row : ssl_optional)
        row.address = module != nullptr ? find_symbol(module, row.name) : nullptr;
    module = load_library(names->crypto_library);
    for (tls_function &row : crypto_optional)
        row.address = module != nullptr ? find_symbol(module, row.name) : nullptr;
    return 1;
}

// The cipher policy on a new context, as far as the library offers the calls.
void apply_cipher_policy(websvr_context *ctx, void *ssl_ctx) {
    if (ssl_optional[F_SSL_CTX_CTRL].address != nullptr) {
        reinterpret_cast<long (*)(void *, int, long, void *)>(
            ssl_optional[F_SSL_CTX_CTRL].address)(
            ssl_ctx, SSL_CTRL_MODE,
            SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
    }
    if (bound_api == TLS_API_1_0 && ssl_optional[F_SSL_CTX_CTRL].address != nullptr) {
        auto ctrl = reinterpret_cast<long (*)(void *, int, long, void *)>(
            ssl_optional[F_SSL_CTX_CTRL].address);
        ctrl(ssl_ctx, SSL_CTRL_SET_ECDH_AUTO, 1, nullptr);
        ctrl(ssl_ctx, SSL_CTRL_OPTIONS, static_cast<long>(SSL_OP_CIPHER_SERVER_PREFERENCE),
             nullptr);
    } else if (bound_api != TLS_API_1_0 && ssl_optional[F_SET_OPTIONS].address != nullptr) {
        // 64-bit options since 3.0; 1.1 reads the low half, the same value.
        reinterpret_cast<uint64_t (*)(void *, uint64_t)>(ssl_optional[F_SET_OPTIONS].address)(
            ssl_ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
    }
    if (ssl_optional[F_SET_CIPHER_LIST].address != nullptr &&
        reinterpret_cast<int (*)(void *, const char *)>(ssl_optional[F_SET_CIPHER_LIST].address)(
            ssl_ctx, SERVER_CIPHERS) != 1) {
        log_server_error(connectionless(ctx), "%s: %s", "set_ssl_option",
                         "no cipher suite with forward secrecy");
    }
}

constexpr int SSL_CB_HANDSHAKE_START = 0x10;
constexpr int SSL_CB_HANDSHAKE_DONE = 0x20;
// The session's application slot (SSL_set_app_data's) holds one of these
// marks: its first handshake is done, or the client began another.
constexpr int APP_DATA_SLOT = 0;
char first_handshake_done;
char client_renegotiation;

void *session_mark(const void *ssl) {
    return reinterpret_cast<void *(*)(const void *, int)>(ssl_optional[F_GET_EX_DATA].address)(
        ssl, APP_DATA_SLOT);
}

// The 1.0 library's handshake events; a session only ever sees its own.
void on_handshake_event(const void *ssl, int where, int) {
    void *mark = session_mark(ssl);
    char *next = nullptr;
    if ((where & SSL_CB_HANDSHAKE_DONE) && mark == nullptr) next = &first_handshake_done;
    if ((where & SSL_CB_HANDSHAKE_START) && mark == &first_handshake_done)
        next = &client_renegotiation;
    if (next == nullptr) return;
    reinterpret_cast<int (*)(const void *, int, void *)>(ssl_optional[F_SET_EX_DATA].address)(
        ssl, APP_DATA_SLOT, next);
}

// The server never asks for a new handshake, so one on an open connection
// was begun by the client: a full handshake's work for the server, as often
// as the client likes. OpenSSL 3 refuses them itself; the 1.0 library
// carries them out, so its sessions are watched and the read that meets one
// fails (the handshake itself may already have completed by then).
void watch_renegotiation(void *ssl_ctx) {
    if (bound_api != TLS_API_1_0 || ssl_optional[F_SET_INFO_CALLBACK].address == nullptr ||
        ssl_optional[F_SET_EX_DATA].address == nullptr ||
        ssl_optional[F_GET_EX_DATA].address == nullptr) {
        return;
    }
    reinterpret_cast<void (*)(void *, void (*)(const void *, int, int))>(
        ssl_optional[F_SET_INFO_CALLBACK].address)(ssl_ctx, on_handshake_event);
}

int bind_tls_libraries(websvr_context *ctx) {
    // The loader would hand back the same modules and addresses: bind once.
    if (bound_ssl != nullptr) return 1;
    int count = 0;
    const tls_library_names *candidates = tls_library_candidates(&count);
    for (int i = 0; i < count; i++) {
        if (bind_pair(ctx, &candidates[i], i == count - 1)) {
            tls_library_prepare();
            return 1;
        }
    }
    return 0;
}

// Steps the 1.0 library needs before worker threads use it; 1 or 0.
int install_locking(websvr_context *ctx) {
    // The lock count of a library is fixed: later settings reuse the array.
    if (tls_locks == nullptr) {
        int wanted = crypto_fn<int (*)()>(F_NUM_LOCKS)();
        lock *locks = wanted > 0 ? static_cast<lock *>(calloc(wanted, sizeof(lock))) : nullptr;
        if (locks == nullptr) {
            log_server_error(connectionless(ctx), "%s: cannot allocate mutexes", "set_ssl_option");
            return 0;
        }
        for (int i = 0; i < wanted; i++) {
            if (lock_init(&locks[i]) != 0) {
                log_server_error(connectionless(ctx), "%s", "failed to initialise mutex");
                for (int j = 0; j < i; j++)
                    lock_destroy(&locks[j]);
                free(locks);
                return 0;
            }
        }
        tls_locks = locks;
        num_tls_locks = wanted;
    }
    crypto_fn<void (*)(void (*)(int, int, const char *, int))>(F_SET_LOCKING_CALLBACK)(
        locking_callback);
    crypto_fn<void (*)(unsigned long (*)())>(F_SET_ID_CALLBACK)(thread_id_callback);
    return 1;
}

} // namespace

int load_dll(websvr_context *ctx, const char *library, tls_function *table, int count) {
    const char *missing = nullptr;
    int is_library = 0;
    if (bind_library(library, table, count, &missing, &is_library)) return 1;
    log_server_error(connectionless(ctx), is_library ? "%s: cannot load %s" : "%s: cannot find %s",
                     "load_dll", missing);
    return 0;
}

int set_ssl_option(websvr_context *ctx, const char *path) {
    void *ssl_ctx = nullptr;
    if (tls_context_aside(ctx, path, &ssl_ctx) != 0) return 0;
    tls_install_context(ctx, ssl_ctx);
    return 1;
}

int tls_context_aside(websvr_context *ctx, const char *path, void **out) {
    *out = nullptr;
    if (path == nullptr || !bind_tls_libraries(ctx)) return -1;

    if (bound_api == TLS_API_1_0) {
        ssl_fn<int (*)()>(F_LIBRARY_INIT)();
    } else {
        ssl_fn<int (*)(uint64_t, const void *)>(F_LIBRARY_INIT)(0, nullptr);
    }
    void *method = ssl_fn<void *(*)()>(F_SERVER_METHOD)();
    void *ssl_ctx = ssl_fn<void *(*)(void *)>(F_SSL_CTX_NEW)(method);

    int result = 1;
    if (ssl_ctx != nullptr) {
        apply_cipher_policy(ctx, ssl_ctx);
        watch_renegotiation(ssl_ctx);
    }
    if (ssl_ctx == nullptr) {
        log_server_error(connectionless(ctx), "%s", "SSL_CTX_new error");
        result = 0;
    } else if (ssl_fn<int (*)(void *, const char *, int)>(F_USE_CERTIFICATE_FILE)(
                   ssl_ctx, path, PEM_FILE_TYPE) != 1) {
        log_server_error(connectionless(ctx), "%s: cannot open %s", "set_ssl_option", path);
        result = 0;
    } else if (ssl_fn<int (*)(void *, const char *, int)>(F_USE_PRIVATE_KEY_FILE)(
                   ssl_ctx, path, PEM_FILE_TYPE) != 1) {
        log_server_error(connectionless(ctx), "%s: cannot open %s", "set_ssl_option", path);
        result = 0;
    }
    if (result == 1 && bound_api == TLS_API_1_0 && !install_locking(ctx)) result = 0;
    // A refused certificate leaves the context that serves now in place.
    if (result == 0) {
        if (ssl_ctx != nullptr) ssl_fn<void (*)(void *)>(F_SSL_CTX_FREE)(ssl_ctx);
        return -1;
    }
    *out = ssl_ctx;
    return 0;
}

void tls_discard_context(void *ssl_ctx) {
    if (ssl_ctx != nullptr) ssl_fn<void (*)(void *)>(F_SSL_CTX_FREE)(ssl_ctx);
}

void tls_install_context(websvr_context *ctx, void *ssl_ctx) {
    // Workers make their sessions under tls_lock; a session keeps its own
    // reference, so the old context can go.
    lock_acquire(&ctx->tls_lock);
    void *old = ctx->ssl_ctx;
    ctx->ssl_ctx = ssl_ctx;
    lock_release(&ctx->tls_lock);
    if (old != nullptr) ssl_fn<void (*)(void *)>(F_SSL_CTX_FREE)(old);
}

namespace {

// After a call that could not go on, waits until the socket can move what
// the library asked for, or the deadline (monotonic seconds) passes. True
// when the call should be made again.
bool wait_for_library(void *ssl, int result, socket_handle sock, int64_t deadline) {
    int error = ssl_fn<int (*)(const void *, int)>(F_SSL_GET_ERROR)(ssl, result);
    int64_t left = deadline - monotonic_seconds();
    if (left <= 0) return false;
    int seconds = left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
    if (error == SSL_ERROR_WANT_WRITE) return net_wait_writable(sock, seconds) == 1;
    if (error != SSL_ERROR_WANT_READ) return false;
    int ready = 0;
    return net_select_readable(&sock, 1, seconds, &ready) == 1 && ready;
}

} // namespace

int tls_begin_session(websvr_context *ctx, socket_handle sock, void **ssl) {
    *ssl = nullptr;
    // The ssl_cert setter replaces the context under this lock.
    lock_acquire(&ctx->tls_lock);
    void *ssl_ctx = ctx->ssl_ctx;
    if (bound_ssl != nullptr && ssl_ctx != nullptr) {
        *ssl = ssl_fn<void *(*)(void *)>(F_SSL_NEW)(ssl_ctx);
    }
    lock_release(&ctx->tls_lock);
    if (*ssl == nullptr) return -1;
    // The library's calls must not block in the socket: the connection loop
    // and the workers wait for it themselves, against deadlines.
    if (set_non_blocking(sock) != 0 ||
        ssl_fn<int (*)(void *, int)>(F_SSL_SET_FD)(*ssl, static_cast<int>(sock)) != 1) {
        tls_free(*ssl);
        *ssl = nullptr;
        return -1;
    }
    return 0;
}

// Only the 1.0 library's sessions are watched (see watch_renegotiation).
static bool client_renegotiates(void *ssl) {
    return bound_api == TLS_API_1_0 && ssl_optional[F_GET_EX_DATA].address != nullptr &&
           session_mark(ssl) == &client_renegotiation;
}

// What a call that did not complete waits for: TLS_WANT_READ,
// TLS_WANT_WRITE, or -1 when it failed.
static int pending_need(void *ssl, int result) {
    int error = ssl_fn<int (*)(const void *, int)>(F_SSL_GET_ERROR)(ssl, result);
    if (error == SSL_ERROR_WANT_READ) return TLS_WANT_READ;
    if (error == SSL_ERROR_WANT_WRITE) return TLS_WANT_WRITE;
    return -1;
}

int tls_handshake_step(void *ssl) {
    int result = ssl_fn<int (*)(void *)>(F_SSL_ACCEPT)(ssl);
    return result == 1 ? 1 : pending_need(ssl, result);
}

int tls_read_nowait(void *ssl, void *buf, int len) {
    int n = ssl_fn<int (*)(void *, void *, int)>(F_SSL_READ)(ssl, buf, len);
    if (client_renegotiates(ssl)) return -1;
    if (n > 0) return n;
    int need = pending_need(ssl, n);
    // A clean close by the peer reads as the end.
    return need == -1 && n == 0 ? 0 : need;
}

int tls_write_nowait(void *ssl, const void *buf, int len) {
    int n = ssl_fn<int (*)(void *, const void *, int)>(F_SSL_WRITE)(ssl, buf, len);
    return n > 0 ? n : pending_need(ssl, n);
}

void tls_free(void *ssl) {
    if (ssl == nullptr || bound_ssl == nullptr) return;
    // A session freed without a close of its own is dropped from the
    // server's cache, and its ID cannot resume. The close_notify goes out
    // if the socket takes it at once; a connection that failed refuses. A
    // client cut off for its renegotiation gets no orderly close (which
    // would read as a completed exchange) and loses its session.
    if (ssl_optional[F_SSL_SHUTDOWN].address != nullptr && !client_renegotiates(ssl)) {
        reinterpret_cast<int (*)(void *)>(ssl_optional[F_SSL_SHUTDOWN].address)(ssl);
        if (crypto_optional[0].address != nullptr)
            reinterpret_cast<void (*)()>(crypto_optional[0].address)();
    }
    ssl_fn<void (*)(void *)>(F_SSL_FREE)(ssl);
}

void tls_free_context(websvr_context *ctx) {
    if (ctx->ssl_ctx != nullptr && bound_ssl != nullptr) {
        ssl_fn<void (*)(void *)>(F_SSL_CTX_FREE)(ctx->ssl_ctx);
    }
    ctx->ssl_ctx = nullptr;
}

int tls_read(void *ssl, socket_handle sock, void *buf, int len, int64_t deadline) {
    int n;
    while ((n = ssl_fn<int (*)(void *, void *, int)>(F_SSL_READ)(ssl, buf, len)) <= 0) {
        if (client_renegotiates(ssl)) return -1;
        if (!wait_for_library(ssl, n, sock, deadline)) return n;
    }
    return client_renegotiates(ssl) ? -1 : n;
}

int tls_write(void *ssl, socket_handle sock, const void *buf, int len, int timeout_seconds,
              send_pace *pace) {
    int n;
    // Each wait that ends in time means the peer took some bytes.
    while ((n = ssl_fn<int (*)(void *, const void *, int)>(F_SSL_WRITE)(ssl, buf, len)) <= 0) {
        int64_t wait_ms = send_wait_ms(pace, static_cast<uint64_t>(len),
                                       int64_t{timeout_seconds} * 1000);
        if (wait_ms <= 0) return -1;
        int64_t began = monotonic_milliseconds();
        bool again = wait_for_library(ssl, n, sock, monotonic_seconds() + (wait_ms + 999) / 1000);
        send_waited(pace, began);
        if (!again) return -1;
    }
    return n;
}
