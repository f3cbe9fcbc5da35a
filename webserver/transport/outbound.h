// outbound - a connection's answer on its way out. What the socket takes at
// once goes at once; the rest waits here, in order, for the connection loop
// to send whenever the socket has room, so that no worker waits for a
// client's pace. A worker that makes an answer faster than its client takes
// it (a program's output) waits while more than OUTBOUND_LIMIT bytes wait;
// a file's stretch waits as the open file, however long it is.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "platform/net.h"
#include "platform/threads.h"

// Bytes an answer may have waiting before its maker waits for the client.
constexpr uint64_t OUTBOUND_LIMIT = 256 * 1024;

// A client that takes an answer more slowly than this is given up: beyond
// the grace, the time the answer waits for it may not pass one second per
// MIN_ANSWER_BYTES_PER_SECOND bytes taken, so a trickle of reads cannot
// keep a connection (or a worker behind it) for long.
constexpr int64_t ANSWER_GRACE_MS = 30 * 1000;
constexpr int64_t MIN_ANSWER_BYTES_PER_SECOND = 4096;

struct outbound_piece;

struct outbound {
    lock mu;
    cond room;               // signalled as the waiting bytes shrink or on failure
    outbound_piece *first;   // under mu
    outbound_piece *last;
    uint64_t waiting_bytes;  // bytes held in memory pieces
    int16_t failed;          // the client is gone or too slow: nothing more goes
    int16_t queued;          // pieces wait: only the loop sends until all are gone
    int16_t drain_asked;     // the loop was told, and drains until all are gone
    int16_t maker_sends;     // the maker is the loop itself: it neither asks nor waits
    // The pace of the current answer.
    uint64_t moved;          // bytes sent
    int64_t waited_ms;       // time spent waiting for the client's room
    int64_t wait_began;      // monotonic ms a wait for room began, 0 when none
    uint64_t socket_buffer;  // the socket's send buffer (bytes moved, maybe not taken)
    // Tells the loop that pieces wait (called once until the loop drained).
    void (*ask_drain)(void *arg);
    void *ask_arg;
};

// 0, or -1 when the system refuses a lock.
int outbound_init(outbound *o, void (*ask_drain)(void *), void *ask_arg);
// Frees what still waits (closing the files).
void outbound_destroy(outbound *o);
// A new answer's pace begins. maker_sends: the answer is made on the
// thread that sends what waits (a connection loop), which must not wait
// for room nor ask itself to drain.
void outbound_begin_answer(outbound *o, bool maker_sends = false);

// The maker's side. Sends or queues len bytes; waits only while too many
// bytes wait. Bytes taken: len, or fewer once the connection failed.
int64_t outbound_write(outbound *o, socket_handle sock, void *ssl, const char *data,
                       int64_t len);
// Sends or queues length bytes of the open file from offset (the caller
// keeps its descriptor). Bytes taken, as outbound_write.
int64_t outbound_write_file(outbound *o, socket_handle sock, void *ssl, file_descriptor fd,
                            uint64_t offset, uint64_t length);

// The loop's side. Sends what waits while the socket takes it: 1 when
// nothing waits any more (the drain request is then settled), 0 when the
// socket is full, 2 when TLS waits for the socket to be readable, -1 when
// it failed.
int outbound_send(outbound *o, socket_handle sock, void *ssl);
// Whether pieces wait. Asked by the connection's holder only (the loop,
// while no worker has the connection): the queue is then its alone.
bool outbound_pending(const outbound *o);
// Nothing more goes out; a maker waiting for room returns at once.
void outbound_fail(outbound *o);
// Whether the client fell behind the pace while pieces waited, at now
// (monotonic ms).
bool outbound_too_slow(outbound *o, int64_t now);
