// connection_loop - the master thread's loop: it accepts, holds every
// connection that waits for a request head (new ones and persistent ones
// between requests), reads heads without blocking and queues a connection
// for the workers once its head is complete.
#pragma once

#include "webserver/http/request_body.h"
#include "webserver/transport/outbound.h"
#include "webserver/websvr.h"

// A connection from its accept to its close, with the bytes read ahead of
// the request being served. The loop owns it while a head is awaited, a
// worker while a request runs.
struct client_connection {
    websvr_socket client;
    void *ssl;        // TLS session, or null
    char *buf;        // null while nothing is held
    int32_t capacity; // of buf: at most MAX_REQUEST_SIZE
    int32_t buffered; // bytes held in buf
    int32_t requests; // requests answered on this connection
    int64_t head_start;     // monotonic ms: the accept, the end of the previous
                            // response, or the first byte of the next head
    int16_t handshake_done; // TLS: the server handshake has completed
    int16_t wants_write;    // TLS: the library waits for room to write
    int16_t registered;     // known to the loop's poller
    int16_t armed;          // what it stays armed for (0: nothing, or armed once)
    int16_t no_delay;       // small writes are no longer held back
    int16_t awaiting_queue; // a complete head waits for room in the queue
    // The last read of this pass took less than it had room for: the socket
    // held no more then, and what comes later brings a readiness event.
    int16_t read_all;
    // Closing after this answer (in the same pass) resets nothing: the
    // request came whole, with no body, and the socket held no more bytes at
    // the last read; so it is closed without a shutdown and a last read.
    int16_t nothing_unread;
    // Read by the first pass over this batch of events (READ_AHEAD_DONE,
    // READ_AHEAD_HEAD once a head is whole): the next advance goes on from
    // that read.
    int16_t read_ahead;
    uint64_t discard_left;  // bytes of an unread body to drop before the next head
    int32_t slot;           // place in the loop's table, -1 outside it
    // The answer on its way out. While a worker serves the connection the
    // loop only sends what waits there (the worker asked it to: asked_loop,
    // the worker's to read); once handed back, it sends the rest before the
    // connection goes on (or closes: close_after_answer).
    outbound out;
    websvr_context *ctx;
    int16_t asked_loop;
    int16_t close_after_answer;
    // The loop's own: a worker has it; it is in the loop's drain table
    // (drain_slot) while the loop sends for that worker.
    int16_t with_worker;
    int32_t drain_slot;
    connection_loop *loop; // the loop that holds it between requests
    int16_t answering; // held while the rest of an answer goes out
    int16_t given_up;  // too slow a reader: closed with what waits dropped
    // A request parked by its worker until its body is here: the loop reads
    // gather_want bytes into body (answering "100 Continue" first when
    // continue_due), at the pace a body must keep, then queues it again.
    struct parked_request *parked;
    gathered_body body;
    uint64_t gather_want;
    int64_t gather_last_data;    // monotonic ms
    int64_t gather_window_start; // monotonic ms
    uint64_t gather_window_bytes;
    int16_t gathering;
    int16_t continue_due;
    // The list of connections workers serve (under thread_lock).
    client_connection *serving_prev;
    client_connection *serving_next;
};

constexpr int16_t READ_AHEAD_DONE = 1;
constexpr int16_t READ_AHEAD_HEAD = 2;

// Whether the held bytes give a worker a head to answer: a complete one, or
// one it refuses (a bare CR, or no end within MAX_REQUEST_SIZE bytes).
bool head_is_ready(const client_connection *c);
// Reads what has arrived into the connection's buffer without waiting, as
// far as the end of a request head; scratch holds MAX_REQUEST_SIZE bytes.
// 1 when head_is_ready, 0 when more must arrive (the bytes so far are
// kept), -1 when the connection must close: at its end or on an error.
// With read_all set it reads nothing more (what is held may still be a
// pipelined head).
int read_arrived_head(client_connection *c, char *scratch);
// Runs the first connection loop (which starts and retires the others as
// serving_loops asks) until the stop flag is set, then closes every held
// connection. Then wait_for_serving_loops returns once every loop ended.
void run_connection_loop(websvr_context *ctx);
void wait_for_serving_loops(websvr_context *ctx);
// A worker gives back a connection: with no complete request head
// buffered, or with its answer still on the way (close_after_answer set
// when it must close then). Closed at once when the loop has ended.
void hand_back_connection(websvr_context *ctx, client_connection *c);
// Wakes the loop so that it sees a stop or a new listener set at once.
void wake_connection_loop(websvr_context *ctx);
// Frees the TLS session and the buffer, closes the socket gracefully and
// frees the record.
void close_client_connection(websvr_context *ctx, client_connection *c);
