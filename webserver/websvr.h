// websvr - the records of a running HTTP server and its public interface.
//
// The engine lives in rooms, each using only the rooms below it:
//   server/     the running server: context, listeners, connection loop,
//               workers, the request cycle, options' setters, reload
//   handlers/   dispatch and the answers: files, ranges, listings, CGI, SSI,
//               PUT/DELETE, the configuration page
//   access/     who may see what: URI mapping, served names, protect, Digest
//   http/       the protocol: request heads, framing, bodies, persistence,
//               the response writer
//   transport/  a connection's bytes, plain or through TLS
//   config/     the option table and the configuration record, file, check
//   core/       logs, bounded formatting, dates, HTML escaping
// This header (the records every room shares) is the only one all may use.
//
// Return values of the engine's internal functions: 0 for success and -1 for
// a failure (its reason logged where it is known), or a bool where the
// function answers a yes/no question. The functions of the public interface
// below, and the older named routines (check_acl, set_ssl_option,
// open_log_file, ...), keep the returns they document.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/files.h"
#include "platform/net.h"
#include "platform/threads.h"

constexpr int NUM_OPTIONS = 26;       // rows of the option table
constexpr int NUM_OPTION_SLOTS = 26;  // value slots
constexpr int MAX_SERVING_LOOPS = 16;
constexpr int MAX_LISTENING_SOCKETS = 10;
constexpr int MAX_CALLBACKS = 20;
constexpr int QUEUE_SIZE = 20;
constexpr int MAX_HTTP_HEADERS = 64;
constexpr int MAX_REQUEST_SIZE = 8192;

// Option value slots (not table rows).
enum option_slot {
    OPT_ROOT = 0,
    OPT_INDEX_FILES = 1,
    OPT_PORTS = 2,
    OPT_DIR_LIST = 3,
    OPT_CGI_EXTENSIONS = 4,
    OPT_CGI_INTERPRETER = 5,
    OPT_CGI_ENV = 6,
    OPT_SSI_EXTENSIONS = 7,
    OPT_AUTH_REALM = 8,
    OPT_AUTH_GPASSWD = 9,
    OPT_AUTH_PUT = 10,
    OPT_ACCESS_LOG = 11,
    OPT_ERROR_LOG = 12,
    OPT_ACTIVITY_LOG = 13,
    OPT_SSL_CERTIFICATE = 14,
    OPT_ALIASES = 15,
    OPT_ACL = 16,
    OPT_KEEP_ALIVE = 17,
    OPT_PROTECT = 18,
    OPT_KEEP_ALIVE_TIMEOUT = 19,
    OPT_ADMIN_OPEN = 20,
    OPT_ADMIN_URI = 21,
    OPT_MAX_THREADS = 22,
    OPT_IDLE_TIME = 23,
    OPT_MIME_TYPES = 24,
    OPT_SERVING_LOOPS = 25,
};

struct websvr_context;
struct websvr_connection;
struct client_connection;
struct connection_loop;
struct config;
struct outbound;

// One socket with its local and peer addresses.
struct websvr_socket {
    socket_handle sock;
    usa lsa;
    usa rsa;
    int16_t is_ssl;
    int64_t accept_time; // seconds since 1970 when accepted; 0 for a listener
    // The configuration an accepted connection was taken under: one
    // reference, passed on with the entry and released at its close. Null
    // for a listener.
    config *cfg;
};

struct websvr_header {
    char *name;
    char *value;
};

// The parsed request as handlers and URI callbacks see it.
struct websvr_request_info {
    char *request_method;
    char *uri;
    char *query_string;
    char *post_data;
    char *remote_user;
    uint32_t remote_ip; // host byte order
    int32_t remote_port;
    int32_t post_data_len;
    int32_t http_version_major;
    int32_t http_version_minor;
    int32_t status_code;
    int32_t num_headers;
    websvr_header http_headers[MAX_HTTP_HEADERS];
};

typedef void (*websvr_callback_t)(websvr_connection *conn, const websvr_request_info *info,
                                  void *user_data);
typedef void (*websvr_log_callback_t)(websvr_connection *conn, const websvr_request_info *info,
                                      const char *message);

struct uri_callback {
    char *uri_pattern;
    websvr_callback_t handler;
    int16_t is_auth;
    int32_t status_code; // -1 for URI handlers
    void *user_data;
};

// Locks of a context, in the order they may be taken: a thread holding one
// takes only locks further down the list.
//   set_lock       one option change (or whole configuration) at a time
//   listener_lock  listeners, num_listeners
//   tls_lock       ssl_ctx while a session is made from it or it is replaced
//   config_lock    the config pointer while a reference is taken or swapped
//   callback_lock  callbacks, num_callbacks (stored atomically: read unlocked)
//   thread_lock    the queue and the worker counts
//   the log streams' lock (log.cpp)
// The master thread never waits for room in the queue, and no lock is taken
// per request to read an option.
struct websvr_context {
    volatile int32_t stop_flag; // 0 running, 1 stop requested, 2 torn down
    void *ssl_ctx;              // SSL_CTX of the TLS library, or null
    FILE *access_log;
    FILE *error_log;
    FILE *activity_log;
    websvr_socket listeners[MAX_LISTENING_SOCKETS];
    int32_t num_listeners;
    uint32_t listener_generation; // counts changes of the set, under listener_lock
    uri_callback callbacks[MAX_CALLBACKS];
    int32_t num_callbacks;
    config *current_config; // the context holds one reference to it
    lock set_lock;
    lock listener_lock;
    lock tls_lock;
    lock config_lock;
    int32_t max_threads; // copies of the current record's numbers, read atomically
    int32_t idle_time;
    int32_t num_threads;
    int32_t num_idle;
    lock thread_lock;
    cond thread_cond;
    lock callback_lock;
    client_connection *queue[QUEUE_SIZE];
    int32_t queue_head;
    int32_t queue_tail;
    int32_t queue_was_full; // the loop found no room since the last take
    client_connection *serving; // connections workers serve now, under thread_lock
    cond queue_not_empty;
    cond queue_not_full;
    websvr_log_callback_t log_callback;
    // The connection loops (the master thread runs the first and starts the
    // others as serving_loops asks); each connection is handed back to its
    // own. Allocated until the teardown's end.
    connection_loop *loops[MAX_SERVING_LOOPS];
    int32_t serving_loops; // the current record's count (0: one per core), atomic
    // Why the last "ports" value was refused: "cannot listen on <item>: <reason>".
    char listen_error[256];
    // Why the last value of any option was refused by its check.
    char last_refusal[256];
    // The configuration file read at start (or looked for), for the
    // administration page to name; empty when none was named or found.
    char config_path[PATH_BUFFER_SIZE];
};

// One per worker thread, reused for every connection it serves; held is the
// connection it serves now.
struct websvr_connection {
    websvr_request_info request_info;
    websvr_context *ctx;
    void *ssl; // SSL session of the TLS library, or null
    websvr_socket client;
    config *cfg; // the connection's configuration (client.cfg while it is served)
    int64_t birth_time;
    int16_t free_post_data;
    int16_t auth_verdict;
    int16_t password_checked; // this request gave a password that a password file accepted
    // The directory of the path being authorized is known to hold no
    // password file (set just around that check).
    int16_t password_file_absent;
    // This request's Digest nonce: 0 not looked at, 1 fresh, -1 stale.
    int16_t nonce_verdict;
    uint64_t num_bytes_sent;
    // The request target as the client sent it (path and query, undecoded),
    // while handle_request runs; null otherwise.
    const char *request_target;
    client_connection *held;
    // The held connection's answer queue (what the socket does not take at
    // once waits there for the loop); null for a connection no loop holds.
    outbound *out;
    // The current request's framing and what its response promised: the
    // connection carries another request only when both are settled.
    int32_t head_len;           // bytes of the request head in the held buffer
    int16_t keep_open;          // the response may leave the connection open
    int16_t length_promised;    // the head gave the body's length...
    uint64_t promised_bytes;    // ...this many bytes
    int16_t body_state;         // 0 body untouched, 1 read whole, -1 failed
    int16_t write_failed;       // a write moved less than asked
    uint64_t body_length;       // Content-Length of the request, 0 without one
    // The body the loop gathered for this request (null until it has), and
    // whether the request waits for it: set aside before its answer began.
    struct gathered_body *gathered;
    int16_t body_wanted;
    // Served on a connection loop, which answers only what needs no waiting;
    // a request that does is set aside for a worker (wants_worker).
    int16_t on_loop;
    int16_t wants_worker;
    struct small_files *kept_files; // the loop's small files; null off a loop
    char *wanted_target; // the request target as sent, kept when body_wanted
    int16_t answer_started; // something of the answer was written
    // The answer's pace: bytes written, and time spent waiting for the client.
    uint64_t answer_bytes;
    int64_t answer_waited_ms;
};

websvr_context *websvr_start();
void websvr_stop(websvr_context *ctx);
int websvr_set_option(websvr_context *ctx, const char *name, const char *value);
const char *websvr_get_option(websvr_context *ctx, const char *name);
void websvr_set_uri_callback(websvr_context *ctx, const char *uri_pattern,
                             websvr_callback_t handler, void *user_data);

int websvr_write(websvr_connection *conn, const void *data, int64_t length);
int websvr_printf(websvr_connection *conn, const char *fmt, ...)
    __attribute__((format(gnu_printf, 2, 3)));
const char *websvr_get_header(const websvr_request_info *info, const char *name);
char *websvr_get_var(websvr_connection *conn, const char *name);
