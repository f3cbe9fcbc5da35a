// connection_loop - one connection loop: accepting, holding connections
// between requests, reading heads and bodies (and TLS handshakes) without
// blocking, answering on the loop what needs no waiting, the deadlines, and
// the hand-over to the workers of what does.
//
//   accept ──> held (read into buf) ──head complete──> answered here
//                 ^                        │ (set aside)
//                 │                        └──> queue ──> worker
//                 └── hand_back (answer sent or on its way) ──┘
// While a worker serves a connection, what its socket does not take at once
// is the loop's to send (the worker asks for a drain); a connection handed
// back with an answer on its way is sent the rest before anything else.
#include "webserver/server/connection_loop.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <algorithm>
#include <vector>

#include "platform/errors.h"
#include "platform/local_time.h"
#include "platform/net.h"
#include "platform/poller.h"
#include "platform/threads.h"
#include "webserver/config/config.h"
#include "webserver/http/request_body.h"
#include "webserver/http/request_head.h"
#include "webserver/core/log.h"
#include "webserver/server/options.h"
#include "webserver/http/persistence.h"
#include "webserver/transport/tls.h"
#include "webserver/server/workers.h"
#include "webserver/server/connection_loop_state.h"
#include "webserver/server/connection_reads.h"
#include "webserver/server/request_cycle.h"

// The whole request head must have arrived this long after the accept, or
// after the end of the previous response, or the connection is dropped
// without an answer (however it trickles in).
constexpr int64_t REQUEST_HEAD_TIMEOUT_MS = 30 * 1000;
// The loop looks at the deadlines this often.
constexpr int SWEEP_INTERVAL_MS = 250;
constexpr int EVENT_BATCH = 256;
// Connections taken from one ready listener before the others get a turn;
// with several loops, one at a time, so that a burst of clients spreads over
// the loops the system wakes.
constexpr int ACCEPT_BURST = 64;
constexpr int DRAIN_BUFFER_SIZE = 4096;
// With no descriptor left the listeners stay readable: they are not polled
// for this long, so that the loop neither spins nor stops serving.
constexpr int64_t ACCEPT_PAUSE_MS = 500;

static websvr_connection *log_record(connection_loop *loop, const client_connection *c) {
    memset(&loop->log_conn, 0, sizeof loop->log_conn);
    loop->log_conn.ctx = loop->ctx;
    loop->log_conn.client = c->client;
    return &loop->log_conn;
}

void close_client_connection(websvr_context *, client_connection *c) {
    outbound_destroy(&c->out);
    release_parked_request(c);
    if (c->ssl != nullptr) tls_free(c->ssl);
    socket_handle sock = c->client.sock;
    if (sock != INVALID_SOCKET_HANDLE && c->given_up) {
        net_close_abort(sock);
    } else if (sock != INVALID_SOCKET_HANDLE && c->nothing_unread) {
        net_close(sock);
    } else if (sock != INVALID_SOCKET_HANDLE) {
        // Send our FIN first and take what the client still had in flight,
        // so that closing does not reset the connection under the response.
        net_shutdown_send(sock);
        char discard[DRAIN_BUFFER_SIZE];
        while (net_recv_nowait(sock, discard, sizeof discard) > 0) {
        }
        net_close(sock);
    }
    free(c->buf);
    config_release(c->client.cfg);
    free(c);
}

// Leaves the loop's table. The socket stays registered with the poller,
// unarmed (it is only ever armed once), until it is closed.
static void forget(connection_loop *loop, client_connection *c) {
    if (c->slot >= 0) {
        client_connection *last = loop->held.back();
        loop->held[static_cast<size_t>(c->slot)] = last;
        last->slot = c->slot;
        loop->held.pop_back();
        c->slot = -1;
    }
}

static void drop(connection_loop *loop, client_connection *c) {
    if (c->awaiting_queue) {
        loop->ready.erase(std::find(loop->ready.begin(), loop->ready.end(), c));
        c->awaiting_queue = 0;
    }
    forget(loop, c);
    if (c->registered) poller_remove(loop->poll, c->client.sock);
    close_client_connection(loop->ctx, c);
}

// While the loop has the connection it stays armed for what it waits for
// (no system call while that does not change: most requests are read and
// answered without one); a connection a worker has is armed only once at a
// time, for a drain, so that its other events wait for the loop.
static bool arm(connection_loop *loop, client_connection *c, int events) {
    if (c->with_worker) events |= POLLER_ONCE;
    if (c->registered && c->armed == events && !(events & POLLER_ONCE)) return true;
    socket_handle s = c->client.sock;
    int result = c->registered ? poller_set(loop->poll, s, events, c)
                               : poller_add(loop->poll, s, events, c);
    c->registered = 1;
    c->armed = result == 0 && !(events & POLLER_ONCE) ? events : 0;
    return result == 0;
}

// Before a worker takes the connection (or it waits for one): its socket
// leaves the poller, so that nothing of it reaches the loop meanwhile. (One
// merely armed for nothing still reports a hang-up, and the loop would then
// look at a connection its worker may be closing.)
static void disarm(connection_loop *loop, client_connection *c) {
    if (!c->registered) return;
    poller_remove(loop->poll, c->client.sock);
    c->registered = 0;
    c->armed = 0;
}

// Waits for what the connection needs next: its socket readable, or
// writable while the TLS library (or an answer on its way) wants to write.
static bool watch(connection_loop *loop, client_connection *c) {
    if (c->slot < 0) {
        c->slot = static_cast<int32_t>(loop->held.size());
        loop->held.push_back(c);
    }
    return arm(loop, c, c->wants_write ? POLLER_WRITE : POLLER_READ);
}

// Queues the heads that wait, in order, while the queue has room. A queued
// connection is a worker's at once (it may be closed before the put even
// returns): it leaves the loop's lists first, and comes back when no room.
static void feed_queue(connection_loop *loop) {
    while (!loop->ready.empty()) {
        client_connection *c = loop->ready.front();
        loop->ready.pop_front();
        c->awaiting_queue = 0;
        forget(loop, c);
        // Set before the put: the connection may be gone once it returns.
        c->with_worker = 1;
        loop->with_workers++;
        if (!queue_try_put(loop->ctx, c)) {
            c->with_worker = 0;
            loop->with_workers--;
            c->slot = static_cast<int32_t>(loop->held.size());
            loop->held.push_back(c);
            c->awaiting_queue = 1;
            loop->ready.push_front(c);
            return;
        }
    }
}

// A complete head goes to the workers. The loop never waits for room: with
// the queue full the connection stays held (its socket unwatched, its
// deadline running) until a worker takes an entry and wakes the loop.
static void queue_for_worker(connection_loop *loop, client_connection *c) {
    disarm(loop, c);
    // The request is served under the configuration of the moment its head
    // is complete, not the one its connection was accepted under (a parked
    // one keeps what its first pass had).
    if (c->parked == nullptr) config_refresh(loop->ctx, &c->client.cfg);
    if (c->slot < 0) {
        c->slot = static_cast<int32_t>(loop->held.size());
        loop->held.push_back(c);
    }
    c->awaiting_queue = 1;
    loop->ready.push_back(c);
    feed_queue(loop);
}

// 1 done (the handshake is complete), 0 waiting, -1 failed.
static int continue_handshake(connection_loop *loop, client_connection *c) {
    int step = tls_handshake_step(c->ssl);
    c->wants_write = step == TLS_WANT_WRITE ? 1 : 0;
    if (step == 1) {
        c->handshake_done = 1;
        return 1;
    }
    if (step == TLS_WANT_READ || step == TLS_WANT_WRITE) return 0;
    log_server_error(log_record(loop, c), "%s: SSL handshake error", "worker_thread");
    return -1;
}

static void hold(connection_loop *loop, client_connection *c) {
    if (c->slot < 0) {
        c->slot = static_cast<int32_t>(loop->held.size());
        loop->held.push_back(c);
    }
}

// Sends what waits of an answer handed back: true when nothing waits any
// more and the connection goes on; false when it waits for the socket
// (held, its pace watched by the sweep) or was dropped.
static bool finish_answer(connection_loop *loop, client_connection *c) {
    if (!c->answering && !c->close_after_answer && !outbound_pending(&c->out)) return true;
    int sent = outbound_send(&c->out, c->client.sock, c->ssl);
    if (sent == 0 || sent == 2) {
        c->answering = 1;
        hold(loop, c);
        if (!arm(loop, c, sent == 2 ? POLLER_READ : POLLER_WRITE)) drop(loop, c);
        return false;
    }
    c->answering = 0;
    if (sent < 0 || c->close_after_answer) {
        drop(loop, c);
        return false;
    }
    // The idle wait for the next request starts at the end of the answer.
    c->head_start = monotonic_milliseconds();
    return true;
}

static void enter_drain_table(connection_loop *loop, client_connection *c) {
    if (c->drain_slot >= 0) return;
    c->drain_slot = static_cast<int32_t>(loop->draining.size());
    loop->draining.push_back(c);
}

static void leave_drain_table(connection_loop *loop, client_connection *c) {
    if (c->drain_slot < 0) return;
    client_connection *last = loop->draining.back();
    loop->draining[static_cast<size_t>(c->drain_slot)] = last;
    last->drain_slot = c->drain_slot;
    loop->draining.pop_back();
    c->drain_slot = -1;
}

// Sends what waits for the worker that has the connection. It stays in the
// drain table while the socket is full; once nothing waits, or the send
// failed (the worker then finds the queue failed), it leaves.
static void drain_for_worker(connection_loop *loop, client_connection *c) {
    int sent = outbound_send(&c->out, c->client.sock, c->ssl);
    if (sent == 0 || sent == 2) {
        if (arm(loop, c, sent == 2 ? POLLER_READ : POLLER_WRITE)) {
            enter_drain_table(loop, c);
            return;
        }
        outbound_fail(&c->out);
    }
    leave_drain_table(loop, c);
}

// The body is here, or will not be (failed): a worker answers the parked
// request either way.
static void end_gathering(connection_loop *loop, client_connection *c, bool failed) {
    if (failed) c->body.failed = 1;
    c->gathering = 0;
    queue_for_worker(loop, c);
}

static void gather(connection_loop *loop, client_connection *c) {
    if (!c->gathering && !begin_gathering(c)) {
        drop(loop, c);
        return;
    }
    int state = c->body.failed ? -1 : gather_arrived(c, loop->scratch);
    if (state != 0) {
        end_gathering(loop, c, state < 0);
    } else if (!watch(loop, c)) {
        drop(loop, c);
    }
}

// Answers a complete head on the loop itself when the answer needs no
// waiting (files, ranges, 304, errors, redirects, challenges); a request
// that does (a program, a listing, an upload, the page, a callback) is set
// aside on its first pass and queued for a worker. True when the
// connection is the loop's still, to go on with; false once queued or
// dropped.
static bool serve_on_loop(connection_loop *loop, client_connection *c) {
    websvr_connection *conn = &loop->serving;
    // The request is served under the configuration of the moment its head
    // is complete, not the one its connection was accepted under.
    config_refresh(loop->ctx, &c->client.cfg);
    conn->held = c;
    conn->out = &c->out;
    conn->client = c->client;
    conn->ssl = c->ssl;
    conn->cfg = c->client.cfg;
    if (!client_still_allowed(conn)) {
        release_connection(conn);
        drop(loop, c);
        return false;
    }
    conn->on_loop = 1;
    conn->kept_files = loop->kept_files;
    conn->birth_time = wall_clock_seconds();
    outbound_begin_answer(&c->out, true);
    serve_one_request(conn);
    conn->on_loop = 0;
    conn->kept_files = nullptr;
    bool aside = conn->wants_worker || conn->body_wanted;
    const bool whole = c->ssl == nullptr && c->read_all && conn->head_len > 0 &&
                       c->buffered == conn->head_len && conn->body_length == 0 &&
                       websvr_get_header(&conn->request_info, "Transfer-Encoding") == nullptr;
    bool open = aside || settle_after_response(conn) == 0;
    c->nothing_unread = !open && whole;
    if (open && !aside) loop->answered++;
    release_connection(conn);
    if (aside) {
        queue_for_worker(loop, c);
        return false;
    }
    release_parked_request(c);
    if (!open) c->close_after_answer = 1;
    return true;
}

// Reads what has arrived and decides: queued once the head is complete (or
// to be refused), watched while it is not, dropped at the end or on an
// error. An answer still on its way goes first; a parked request's body
// before anything else is read.
static void advance(connection_loop *loop, client_connection *c) {
    // What the first pass over this batch read and found is not looked for
    // again; whatever an earlier batch found, bytes may have come since.
    int ahead = c->read_ahead;
    c->read_ahead = 0;
    if (ahead == 0) {
        c->read_all = 0;
        c->nothing_unread = 0;
    }
    // Each pass answers one request read whole; pipelined ones follow.
    for (;;) {
        if (!finish_answer(loop, c)) return;
        if (c->ssl != nullptr && !c->handshake_done) {
            int state = continue_handshake(loop, c);
            if (state < 0) {
                drop(loop, c);
                return;
            }
            if (state == 0) {
                if (!watch(loop, c)) drop(loop, c);
                return;
            }
        }
        if (c->parked != nullptr) {
            gather(loop, c);
            return;
        }
        if (c->discard_left > 0) {
            int discarded = discard_arrived(c, loop->scratch);
            if (discarded <= 0) {
                if (discarded < 0 || !watch(loop, c)) drop(loop, c);
                return;
            }
        }
        int head = ahead == READ_AHEAD_HEAD ? 1 : read_arrived_head(c, loop->scratch);
        ahead = 0;
        if (head > 0) {
            if (!serve_on_loop(loop, c)) return;
            continue;
        }
        if (head < 0 || !watch(loop, c)) drop(loop, c);
        return;
    }
}

static bool notify_loop(websvr_context *ctx, client_connection *c, bool drain);

// Called by a worker whose answer has bytes the socket did not take; with
// the loop ended nobody will send them, and the worker's wait ends.
static void ask_loop_to_drain(void *arg) {
    client_connection *c = static_cast<client_connection *>(arg);
    c->asked_loop = 1;
    if (!notify_loop(c->ctx, c, true)) outbound_fail(&c->out);
}

static void take_new_connection(connection_loop *loop, const websvr_socket *accepted) {
    client_connection *c = static_cast<client_connection *>(calloc(1, sizeof *c));
    if (c == nullptr) {
        net_close(accepted->sock);
        config_release(accepted->cfg);
        return;
    }
    c->client = *accepted;
    c->head_start = monotonic_milliseconds();
    c->slot = -1;
    c->drain_slot = -1;
    c->ctx = loop->ctx;
    c->loop = loop;
    if (outbound_init(&c->out, ask_loop_to_drain, c) != 0) {
        net_close(accepted->sock);
        config_release(accepted->cfg);
        free(c);
        return;
    }
    if (accepted->is_ssl && tls_begin_session(loop->ctx, accepted->sock, &c->ssl) != 0) {
        log_server_error(log_record(loop, c), "%s: SSL_new: %d", "worker_thread",
                         last_system_error());
        close_client_connection(loop->ctx, c);
        return;
    }
    // Deferred accepts usually bring the head along: read at once.
    advance(loop, c);
}

static void unregister_listeners(connection_loop *loop);

// Stops polling the listeners for a while (registered again by the next
// sync once the pause is over). Called under listener_lock.
static void pause_accepting(connection_loop *loop, const char *reason) {
    if (!loop->out_of_descriptors) {
        log_server_error(connectionless(loop->ctx), "%s: %s: accepting paused",
                         "accept_new_connection", reason);
        loop->out_of_descriptors = true;
    }
    unregister_listeners(loop);
    loop->generation = loop->ctx->listener_generation - 1;
    loop->accept_paused_until = monotonic_milliseconds() + ACCEPT_PAUSE_MS;
}

// Connections are checked against the configuration current when they are
// accepted and keep it (one reference each) until they close. A listener
// replaced since the loop registered it is left to the next sync.
static void accept_burst(connection_loop *loop, const websvr_socket *listener) {
    websvr_context *ctx = loop->ctx;
    websvr_socket batch[ACCEPT_BURST];
    int taken = 0;
    lock_acquire(&ctx->listener_lock);
    if (ctx->listener_generation == loop->generation) {
        // The record is taken per connection: an access list changed during
        // a burst judges the clients that connect after the change.
        int burst = loops_wanted(ctx) > 1 ? 1 : ACCEPT_BURST;
        while (taken < burst) {
            // Through the loop's own reference: no shared lock per client.
            config_refresh(ctx, &loop->cfg);
            config *cfg = config_retain(loop->cfg);
            char reason[160];
            int accepted = accept_new_connection(listener, ctx, cfg, &batch[taken], reason,
                                                 sizeof reason);
            if (accepted <= 0) {
                config_release(cfg);
                // The episode ends once every waiting client was taken.
                if (accepted < 0) pause_accepting(loop, reason);
                else loop->out_of_descriptors = false;
                break;
            }
            if (batch[taken].sock != INVALID_SOCKET_HANDLE) {
                batch[taken++].cfg = cfg;
            } else {
                config_release(cfg);
            }
        }
    }
    lock_release(&ctx->listener_lock);
    for (int i = 0; i < taken; i++) {
        take_new_connection(loop, &batch[i]);
    }
}

// Registers the listener set again when the ports changed. A replaced
// listener was closed by the setter, and its number may be a new socket's
// by now: it is forgotten only while registered as a listener.
static void sync_listeners(connection_loop *loop) {
    websvr_context *ctx = loop->ctx;
    lock_acquire(&ctx->listener_lock);
    if (ctx->listener_generation != loop->generation) {
        for (int i = 0; i < loop->num_listeners; i++) {
            poller_forget_closed(loop->poll, loop->listeners[i].sock, &loop->listeners[i]);
        }
        loop->num_listeners = 0;
        for (int i = 0; i < ctx->num_listeners; i++) {
            loop->listeners[loop->num_listeners] = ctx->listeners[i];
            websvr_socket *copy = &loop->listeners[loop->num_listeners];
            // One loop is woken per new connection, not every loop.
            if (poller_add(loop->poll, copy->sock, POLLER_READ | POLLER_EXCLUSIVE, copy) == 0)
                loop->num_listeners++;
        }
        loop->generation = ctx->listener_generation;
    }
    lock_release(&ctx->listener_lock);
}

// Whether a tag names one of the loop's listener entries (in use or not).
static bool is_listener_tag(const connection_loop *loop, const void *tag) {
    for (const websvr_socket &entry : loop->listeners) {
        if (tag == &entry) return true;
    }
    return false;
}

static bool notify_loop(websvr_context *, client_connection *c, bool drain) {
    connection_loop *loop = c->loop;
    bool taken = false, wake = false;
    {
        lock_acquire(&loop->returned_lock);
        if (!loop->ended) {
            // A list already waiting has its wake-up on the way.
            wake = loop->returned.empty();
            loop->returned.push_back({c, drain});
            taken = true;
        }
        lock_release(&loop->returned_lock);
    }
    if (wake) poller_wake(loop->poll);
    return taken;
}

void hand_back_connection(websvr_context *ctx, client_connection *c) {
    if (!notify_loop(ctx, c, false)) close_client_connection(ctx, c);
}

// A plain connection with nothing held just waits again. Bytes of a head may
// be held already, and a TLS library may hold decrypted ones the socket will
// never report: those are read before waiting.
static void take_returned(connection_loop *loop) {
    std::vector<loop_note> &batch = loop->taking;
    batch.clear();
    lock_acquire(&loop->returned_lock);
    batch.swap(loop->returned);
    lock_release(&loop->returned_lock);
    for (const loop_note &note : batch) {
        client_connection *c = note.c;
        if (note.drain) {
            drain_for_worker(loop, c);
            continue;
        }
        leave_drain_table(loop, c);
        c->with_worker = 0;
        loop->with_workers--;
        c->asked_loop = 0;
        c->slot = -1;
        if (c->ssl == nullptr && c->buffered == 0 && c->discard_left == 0 &&
            c->parked == nullptr && !c->close_after_answer && !outbound_pending(&c->out)) {
            release_buffer(c);
            if (!watch(loop, c)) drop(loop, c);
        } else {
            advance(loop, c);
        }
    }
}

// Nothing of a request has come: no head bytes, no TLS handshake under way.
static bool is_idle(const client_connection *c) {
    return c->buffered == 0 && c->discard_left == 0 && !c->answering && c->parked == nullptr &&
           (c->ssl == nullptr || c->handshake_done);
}

// Closes what waited too long: a head not complete in time (a complete one
// waiting for queue room included), an unread body not discarded in time
// after its answer, and a persistent connection idle past
// keep_alive_timeout, which may be longer than a head's time.
static void sweep(connection_loop *loop, int64_t now) {
    int64_t idle_limit = keep_alive_timeout_seconds(loop->ctx) * 1000;
    // An answer whose client fell behind the pace: a worker's ends its wait.
    for (size_t i = loop->draining.size(); i-- > 0;) {
        client_connection *c = loop->draining[i];
        if (outbound_too_slow(&c->out, now)) {
            c->given_up = 1;
            outbound_fail(&c->out);
            leave_drain_table(loop, c);
        }
    }
    for (size_t i = loop->held.size(); i-- > 0;) {
        client_connection *c = loop->held[i];
        if (c->gathering) {
            if (body_too_slow(c, now)) end_gathering(loop, c, true);
            continue;
        }
        if (c->answering) {
            if (outbound_too_slow(&c->out, now)) {
                c->given_up = 1;
                drop(loop, c);
            }
            continue;
        }
        bool idle = c->requests > 0 && is_idle(c);
        int64_t limit = idle                  ? idle_limit
                        : c->discard_left > 0 ? DISCARD_TIMEOUT_SECONDS * 1000
                                              : REQUEST_HEAD_TIMEOUT_MS;
        if (now - c->head_start >= limit) drop(loop, c);
    }
}

// Forgets the registered listeners; under listener_lock.
static void unregister_listeners(connection_loop *loop) {
    websvr_context *ctx = loop->ctx;
    bool current = ctx->listener_generation == loop->generation;
    for (int i = 0; i < loop->num_listeners; i++) {
        if (current) {
            poller_remove(loop->poll, loop->listeners[i].sock);
        } else {
            poller_forget_closed(loop->poll, loop->listeners[i].sock, &loop->listeners[i]);
        }
    }
    loop->num_listeners = 0;
}

// At a stop: no more accepts.
static void stop_accepting(connection_loop *loop) {
    lock_acquire(&loop->ctx->listener_lock);
    unregister_listeners(loop);
    lock_release(&loop->ctx->listener_lock);
}

// A head under way at a stop has this long to complete; then every held
// connection closes, so that no client holds the stop.
constexpr int64_t STOP_GRACE_MS = 1000;

// At a stop: what waits with nothing read closes at once, and so does a
// complete head no worker has room for; the rest after the grace.
static void close_at_stop(connection_loop *loop, bool grace_over) {
    for (size_t i = loop->held.size(); i-- > 0;) {
        client_connection *c = loop->held[i];
        if (grace_over || is_idle(c) || c->awaiting_queue || c->discard_left > 0) drop(loop, c);
    }
}

static void end_loop(connection_loop *loop) {
    while (!loop->held.empty()) {
        drop(loop, loop->held.back());
    }
    // What workers still send waits for nobody now.
    for (client_connection *c : loop->draining) {
        outbound_fail(&c->out);
        c->drain_slot = -1;
    }
    loop->draining.clear();
    small_files_free(loop->kept_files);
    loop->kept_files = nullptr;
    config_release(loop->cfg);
    loop->cfg = nullptr;
    lock_acquire(&loop->returned_lock);
    loop->ended = true;
    std::vector<loop_note> batch;
    batch.swap(loop->returned);
    lock_release(&loop->returned_lock);
    for (const loop_note &note : batch) {
        if (note.drain) outbound_fail(&note.c->out);
        else close_client_connection(loop->ctx, note.c);
    }
}

// A retiring loop takes no new connections and closes the idle ones; it
// ends once it holds nothing and no worker has one of its connections.
static bool retire_step(connection_loop *loop) {
    if (!loop->retiring) {
        loop->retiring = true;
        stop_accepting(loop);
    }
    for (size_t i = loop->held.size(); i-- > 0;) {
        client_connection *c = loop->held[i];
        if (is_idle(c) && !c->awaiting_queue) drop(loop, c);
    }
    return loop->held.empty() && loop->draining.empty() && loop->with_workers == 0;
}

// The first pass over a batch of events reads the heads of connections that
// wait for one, the second answers: changes to watched files are then asked
// for once, after every read of the batch, rather than once per request.
static void read_ahead(connection_loop *loop, client_connection *c) {
    if (c->with_worker || c->awaiting_queue || c->ssl != nullptr || c->answering ||
        c->close_after_answer || outbound_pending(&c->out) || c->parked != nullptr ||
        c->discard_left > 0)
        return;
    c->read_all = 0;
    c->nothing_unread = 0;
    // An end or an error shows again to advance, which reads once more.
    c->read_ahead = read_arrived_head(c, loop->scratch) > 0 ? READ_AHEAD_HEAD : READ_AHEAD_DONE;
}

void run_loop(connection_loop *loop) {
    websvr_context *ctx = loop->ctx;
    poller_event events[EVENT_BATCH];
    int64_t next_sweep = monotonic_milliseconds() + SWEEP_INTERVAL_MS;
    int64_t stop_at = 0;
    bool stopping = false;
    for (;;) {
        if (!stopping && read_stop_flag(ctx) != 0) {
            stopping = true;
            stop_at = monotonic_milliseconds();
            stop_accepting(loop);
        }
        take_returned(loop);
        if (stopping) {
            close_at_stop(loop, monotonic_milliseconds() - stop_at >= STOP_GRACE_MS);
            if (loop->held.empty()) break;
        } else if (loop->index > 0 && loop->index >= loops_wanted(ctx)) {
            if (retire_step(loop)) break;
            feed_queue(loop);
        } else {
            if (monotonic_milliseconds() >= loop->accept_paused_until) sync_listeners(loop);
            feed_queue(loop);
        }
        int wait_ms = stopping ? 100 : SWEEP_INTERVAL_MS;
        int n = poller_wait(loop->poll, events, EVENT_BATCH, wait_ms);
        if (n < 0) {
            sleep_milliseconds(SWEEP_INTERVAL_MS);
            continue;
        }
        for (int i = 0; i < n; i++) {
            if (events[i].tag != nullptr && !is_listener_tag(loop, events[i].tag))
                read_ahead(loop, static_cast<client_connection *>(events[i].tag));
        }
        small_files_catch_up(loop->kept_files);
        for (int i = 0; i < n; i++) {
            if (is_listener_tag(loop, events[i].tag)) {
                if (!stopping) accept_burst(loop, static_cast<websvr_socket *>(events[i].tag));
            } else if (events[i].tag != nullptr) {
                client_connection *c = static_cast<client_connection *>(events[i].tag);
                // One waiting for room in the queue is read no further.
                if (c->with_worker) drain_for_worker(loop, c);
                else if (!c->awaiting_queue) advance(loop, c);
            }
        }
        // The answers just sent on kept-open connections woke their readers
        // (a client, a program, a proxy on this machine): they go first,
        // rather than wait until this loop's time is up, which a busy loop
        // that never runs out of ready connections would otherwise take
        // whole. (Answers that close are left out: there the yield cost
        // more than it gave.)
        if (loop->answered > 0) {
            loop->answered = 0;
            thread_yield();
        }
        int64_t now = monotonic_milliseconds();
        if (now >= next_sweep) {
            sweep(loop, now);
            if (loop->index == 0 && !stopping) manage_loops(ctx);
            next_sweep = now + SWEEP_INTERVAL_MS;
        }
    }

    end_loop(loop);
    // Workers may still look at the loop to hand back: it stays allocated,
    // marked ended, until the teardown has seen every worker go.
    __atomic_store_n(&loop->running, 0, __ATOMIC_RELEASE);
}
