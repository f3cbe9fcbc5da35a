// connection_loop_state - a connection loop's own record, shared by the
// loop (connection_loop.cpp) and the code that starts, retires and frees
// loops (serving_loops.cpp). Nothing else looks inside.
#pragma once

#include <deque>
#include <vector>

#include "platform/poller.h"
#include "platform/threads.h"
#include "webserver/handlers/small_files.h"
#include "webserver/server/connection_loop.h"

constexpr int SERVING_LOOP_SCRATCH = MAX_REQUEST_SIZE;

struct loop_note {
    client_connection *c;
    bool drain; // a drain for the worker that has it, or the hand-back
};

struct connection_loop {
    websvr_context *ctx;
    int index;                 // its place in ctx->loops
    connection_loop *previous; // an ended loop this one took the place of
    int32_t running;           // atomic: 1 until the loop has ended
    int32_t with_workers;      // its connections queued or served by workers
    bool retiring;             // beyond the count asked for: ends once empty
    poller *poll;
    std::vector<client_connection *> held;
    // Complete heads waiting, in order, for room in the full queue: still
    // held, their deadlines running, not read further meanwhile.
    std::deque<client_connection *> ready;
    // The listeners as last registered, and the generation they belong to.
    websvr_socket listeners[MAX_LISTENING_SOCKETS];
    int num_listeners;
    uint32_t generation;
    // What workers told the loop, in order, taken on the next wake-up:
    // connections given back, and answers to drain for a worker.
    lock returned_lock;
    std::vector<loop_note> returned;
    std::vector<loop_note> taking; // the batch being taken
    // Connections a worker serves whose queued answer the loop sends.
    std::vector<client_connection *> draining;
    bool ended;
    // Accepting paused for lack of descriptors until this time (monotonic
    // ms); an episode (until no client waits any more) is logged once.
    int64_t accept_paused_until;
    bool out_of_descriptors;
    // Messages about a held connection name its client.
    websvr_connection log_conn;
    // The request the loop answers itself, and the small files it sends
    // from memory.
    websvr_connection serving;
    small_files *kept_files;
    int answered; // kept-open answers since the loop last let others run
    config *cfg; // the record new clients are accepted under, kept current
    char scratch[SERVING_LOOP_SCRATCH];
};

// The number of loops asked for: the option, or one per processor core.
int loops_wanted(websvr_context *ctx);
// Runs a created loop until it ends (a stop, or retired once empty).
void run_loop(connection_loop *loop);
// The first loop, each sweep: starts the loops the count asks for.
void manage_loops(websvr_context *ctx);
