// workers - the connection queue, the worker threads, the graceful close and
// the teardown of a stopped context.
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"
#include "platform/local_time.h"
#include "platform/net.h"
#include "webserver/config/config.h"
#include "webserver/server/access_list.h"
#include "webserver/http/request_head.h"
#include "webserver/server/connection_loop.h"
#include "webserver/core/log.h"
#include "webserver/server/options.h"
#include "webserver/http/persistence.h"
#include "webserver/transport/tls.h"
#include "webserver/server/workers.h"
#include "webserver/server/request_cycle.h"

// Closes a connection that no worker will serve.
static void drop_entry(websvr_context *ctx, client_connection *entry) {
    close_client_connection(ctx, entry);
}

// The connections workers serve, so that a stop can cut their waits short.
// Under thread_lock.
static void serving_add(websvr_context *ctx, client_connection *c) {
    c->serving_prev = nullptr;
    c->serving_next = ctx->serving;
    if (ctx->serving != nullptr) ctx->serving->serving_prev = c;
    ctx->serving = c;
}

// Before the connection is closed or given back: a stop never touches a
// socket number that may belong to another connection by then.
static void serving_remove(websvr_context *ctx, client_connection *c) {
    lock_acquire(&ctx->thread_lock);
    if (c->serving_prev != nullptr) c->serving_prev->serving_next = c->serving_next;
    else ctx->serving = c->serving_next;
    if (c->serving_next != nullptr) c->serving_next->serving_prev = c->serving_prev;
    c->serving_prev = c->serving_next = nullptr;
    lock_release(&ctx->thread_lock);
}

bool queue_try_put(websvr_context *ctx, client_connection *entry) {
    lock_acquire(&ctx->thread_lock);
    if (ctx->queue_head - ctx->queue_tail >= QUEUE_SIZE) {
        // The worker that takes the next entry wakes the loop.
        ctx->queue_was_full = 1;
        lock_release(&ctx->thread_lock);
        return false;
    }
    ctx->queue[ctx->queue_head % QUEUE_SIZE] = entry;
    ctx->queue_head++;

    // A burst can queue several connections before any idle worker wakes:
    // add a worker while entries outnumber the idle ones, not only when none
    // is idle. The slot is counted now and the thread started outside the
    // lock; only this thread starts workers and runs the teardown.
    bool start = ctx->queue_head - ctx->queue_tail > ctx->num_idle &&
                 static_cast<uint32_t>(ctx->num_threads) <
                     static_cast<uint32_t>(__atomic_load_n(&ctx->max_threads, __ATOMIC_RELAXED));
    if (start) {
        ctx->num_threads++;
    }
    // Busy workers look at the queue before they wait: wake one only when
    // some worker waits, and after the unlock so that it does not block on it.
    bool wake = ctx->num_idle > 0;
    lock_release(&ctx->thread_lock);
    if (wake) {
        cond_signal(&ctx->queue_not_empty);
    }

    if (start && start_detached_thread(worker_thread, ctx) != 0) {
        int error = last_system_error();
        log_server_error(connectionless(ctx), "Cannot start thread: %d", error);
        lock_acquire(&ctx->thread_lock);
        ctx->num_threads--;
        lock_release(&ctx->thread_lock);
    }
    return true;
}

int queue_get(websvr_context *ctx, client_connection **entry) {
    int64_t idle = __atomic_load_n(&ctx->idle_time, __ATOMIC_RELAXED);
    lock_acquire(&ctx->thread_lock);
    ctx->num_idle++;
    while (ctx->queue_head == ctx->queue_tail) {
        // A stopping server keeps no idle worker: queued connections are
        // served first, then each worker that finds the queue empty ends.
        if (read_stop_flag(ctx) != 0) {
            lock_release(&ctx->thread_lock);
            return 0;
        }
        // Deadlines are whole seconds: the extra second covers the rounding.
        deadline until = {wall_clock_seconds() + idle + 1, 0};
        // An entry put while the wait timed out is taken all the same.
        if (cond_timedwait(&ctx->queue_not_empty, &ctx->thread_lock, &until) != 0 &&
            ctx->queue_head == ctx->queue_tail) {
            lock_release(&ctx->thread_lock);
            return 0;
        }
    }
    ctx->num_idle--;
    serving_add(ctx, ctx->queue[ctx->queue_tail % QUEUE_SIZE]);
    // The loop holds complete heads while the queue is full: room for one.
    bool was_full = ctx->queue_was_full != 0;
    ctx->queue_was_full = 0;
    *entry = ctx->queue[ctx->queue_tail % QUEUE_SIZE];
    ctx->queue_tail++;
    while (ctx->queue_tail > QUEUE_SIZE) {
        ctx->queue_tail -= QUEUE_SIZE;
        ctx->queue_head -= QUEUE_SIZE;
    }
    // A condition remembers one signal however many entries were put: pass
    // the wake on to the next idle worker while entries remain.
    bool more = ctx->queue_head != ctx->queue_tail && ctx->num_idle > 0;
    lock_release(&ctx->thread_lock);
    if (more) {
        cond_signal(&ctx->queue_not_empty);
    }
    if (was_full) {
        wake_connection_loop(ctx);
    }
    return 1;
}

static void free_request_data(websvr_connection *conn) {
    websvr_request_info *ri = &conn->request_info;
    free(ri->remote_user);
    ri->remote_user = nullptr;
    if (conn->free_post_data) {
        free(ri->post_data);
        ri->post_data = nullptr;
        ri->post_data_len = 0;
        conn->free_post_data = 0;
    }
}

void release_connection(websvr_connection *conn) {
    free_request_data(conn);
    // The texts pointed into the finished request's buffer; a message logged
    // before the next request is parsed must not see them.
    memset(&conn->request_info, 0, sizeof conn->request_info);
    conn->held = nullptr;
    conn->out = nullptr;
    conn->ssl = nullptr;
    conn->client.sock = INVALID_SOCKET_HANDLE;
    // The configuration reference belongs to the held connection.
    conn->cfg = nullptr;
    conn->client.cfg = nullptr;
}

// Serves the one request a loop set aside for a worker, then gives the
// connection back to the loop (which sends what the socket did not take,
// discards an unread body and answers what follows), or closes it.
static void serve_connection(websvr_connection *conn, client_connection *held) {
    conn->held = held;
    conn->out = &held->out;
    conn->client = held->client;
    conn->ssl = held->ssl;
    conn->cfg = held->client.cfg;
    bool open = false;
    if (client_still_allowed(conn)) {
        conn->birth_time = wall_clock_seconds();
        outbound_begin_answer(&held->out);
        serve_one_request(conn);
        // A body still on its way is the loop's to gather; the request comes
        // back once it is here.
        open = conn->body_wanted || settle_after_response(conn) == 0;
        if (!conn->body_wanted) release_parked_request(held);
    }
    release_connection(conn);
    serving_remove(conn->ctx, held);
    // A connection the loop sends for is never closed here.
    if (open || held->asked_loop) {
        held->close_after_answer = open ? 0 : 1;
        hand_back_connection(conn->ctx, held);
    } else {
        close_client_connection(conn->ctx, held);
    }
}

int worker_thread(void *arg) {
    websvr_context *ctx = static_cast<websvr_context *>(arg);
    websvr_connection conn;
    memset(&conn, 0, sizeof conn);
    conn.ctx = ctx;
    conn.client.sock = INVALID_SOCKET_HANDLE;

    client_connection *held = nullptr;
    while (queue_get(ctx, &held)) {
        serve_connection(&conn, held);
    }

    lock_acquire(&ctx->thread_lock);
    if (ctx->num_threads != 0) {
        ctx->num_threads--;
        ctx->num_idle--;
    }
    // At a stop, pass the wake-up on to the next idle worker. Under the lock:
    // once the count reads 0 the teardown destroys the conditions.
    if (read_stop_flag(ctx) != 0 && ctx->num_idle > 0) {
        cond_signal(&ctx->queue_not_empty);
    }
    cond_signal(&ctx->thread_cond);
    lock_release(&ctx->thread_lock);
    return 0;
}

// At a stop, how long requests under way may go on, and how often the
// teardown looks at the workers meanwhile.
constexpr int64_t STOP_FINISH_MS = 800;
constexpr unsigned STOP_POLL_MS = 20;

void teardown(websvr_context *ctx) {
    lock_acquire(&ctx->listener_lock);
    for (int i = 0; i < ctx->num_listeners; i++) {
        net_close_listener(ctx->listeners[i].sock);
        ctx->listeners[i].sock = INVALID_SOCKET_HANDLE;
    }
    ctx->num_listeners = 0;
    lock_release(&ctx->listener_lock);

    // Idle workers would wait out idle_time: wake them (each one that ends
    // wakes the next; the repeat covers a wake-up taken by a worker that was
    // busy at the time). Requests under way get a moment to finish; then
    // every served connection is cut, so that no client (a slow body, an
    // answer nobody reads) holds the stop.
    int64_t started = monotonic_milliseconds();
    bool cut = false;
    lock_acquire(&ctx->thread_lock);
    while (ctx->num_threads > 0) {
        if (ctx->num_idle > 0) {
            cond_signal(&ctx->queue_not_empty);
        }
        if (!cut && monotonic_milliseconds() - started >= STOP_FINISH_MS) {
            for (client_connection *c = ctx->serving; c != nullptr; c = c->serving_next) {
                outbound_fail(&c->out);
                net_shutdown_both(c->client.sock);
            }
            cut = true;
        }
        lock_release(&ctx->thread_lock);
        sleep_milliseconds(STOP_POLL_MS);
        lock_acquire(&ctx->thread_lock);
    }
    // Entries no worker could be started for are closed unserved.
    while (ctx->queue_head != ctx->queue_tail) {
        drop_entry(ctx, ctx->queue[ctx->queue_tail % QUEUE_SIZE]);
        ctx->queue_tail++;
    }
    lock_release(&ctx->thread_lock);

    for (int i = 0; i < ctx->num_callbacks; i++) {
        free(ctx->callbacks[i].uri_pattern);
        ctx->callbacks[i].uri_pattern = nullptr;
    }
    config_release(ctx->current_config);
    ctx->current_config = nullptr;
    open_log_file(ctx, &ctx->access_log, nullptr);
    open_log_file(ctx, &ctx->error_log, nullptr);
    open_log_file(ctx, &ctx->activity_log, nullptr);
    if (ctx->ssl_ctx != nullptr) {
        tls_free_context(ctx);
    }

    lock_destroy(&ctx->set_lock);
    lock_destroy(&ctx->listener_lock);
    lock_destroy(&ctx->tls_lock);
    lock_destroy(&ctx->config_lock);
    lock_destroy(&ctx->thread_lock);
    lock_destroy(&ctx->callback_lock);
    cond_destroy(&ctx->thread_cond);
    cond_destroy(&ctx->queue_not_empty);
    cond_destroy(&ctx->queue_not_full);
    write_stop_flag(ctx, 2);
}
