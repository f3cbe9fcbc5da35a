// workers - listening sockets, the master thread and the worker pool.
#pragma once

#include "webserver/websvr.h"

// The stop flag is polled by several threads without a lock.
inline int32_t read_stop_flag(const websvr_context *ctx) {
    return __atomic_load_n(&ctx->stop_flag, __ATOMIC_ACQUIRE);
}
inline void write_stop_flag(websvr_context *ctx, int32_t value) {
    __atomic_store_n(&ctx->stop_flag, value, __ATOMIC_RELEASE);
}

struct config;
// Setter of "ports": listens on the record's items, keeping the sockets
// whose address is unchanged; on failure the old listeners stay.
int set_ports_option(websvr_context *ctx, const config *next);
// Its two steps, for a change that must succeed whole (under set_lock
// throughout): the sockets of next opened aside (TLS items only when
// tls_ready), 0 or -1 (logged, ctx->listen_error set, nothing left open);
// then put in place of the listeners, or closed unused.
struct staged_ports {
    websvr_socket opened[MAX_LISTENING_SOCKETS];
    bool kept[MAX_LISTENING_SOCKETS]; // current listeners taken over
    bool is_new[MAX_LISTENING_SOCKETS];
    int count;
};
int open_ports_aside(websvr_context *ctx, const config *next, bool tls_ready,
                     staged_ports *staged);
void install_ports(websvr_context *ctx, staged_ports *staged);
void discard_ports(staged_ports *staged);
socket_handle websvr_open_listening_port(websvr_context *ctx, const char *text, usa *address);
// Thread routine started by websvr_start; tears the context down at the end.
int master_thread(void *ctx);
// 1 when a connection was taken into *accepted (its socket invalid when the
// access list of cfg refused it), 0 when none was waiting or accept failed,
// -1 when the process or system has no descriptor left (the system's text
// into reason).
int accept_new_connection(const websvr_socket *listener, websvr_context *ctx, const config *cfg,
                          websvr_socket *accepted, char *reason, size_t reason_size);

// Queues a connection whose request head is complete, starting a worker when
// needed; false, without waiting, when the queue is full (the worker that
// next takes an entry then wakes the loop).
bool queue_try_put(websvr_context *ctx, client_connection *entry);
// 1 with an entry, 0 when idle_time + 1 seconds passed without one.
int queue_get(websvr_context *ctx, client_connection **entry);
int worker_thread(void *ctx);
// Frees the request's private data and lets go of the held connection
// (which is closed or handed back separately).
void release_connection(websvr_connection *conn);
void teardown(websvr_context *ctx);
// Frees the connection loop after the teardown: nothing can hand a
// connection back or wake it any more.
void free_connection_loop(websvr_context *ctx);
