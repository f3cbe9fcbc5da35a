// outbound - an answer's bytes and file stretches, sent at once while the
// socket takes them and queued for the connection loop when it does not.
//
// The maker (a worker) sends directly until something is queued; from then
// on it only appends, and the loop alone sends, from the front, until the
// queue is empty again. A piece at the front is the loop's: the maker only
// touches the last one's link, under the lock.
#include "webserver/transport/outbound.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/file_send.h"
#include "platform/local_time.h"
#include "webserver/transport/tls.h"

// Under TLS a file goes through the library in stretches of this size; a
// stretch the socket had no room for is read and offered again whole.
constexpr uint64_t TLS_FILE_STRETCH = 16 * 1024;
// A maker waiting for room looks at the queue at least this often.
constexpr int64_t ROOM_WAIT_SECONDS = 1;

struct outbound_piece {
    outbound_piece *next;
    file_descriptor file; // INVALID_FILE_DESCRIPTOR for bytes
    uint64_t offset;      // bytes: next unsent index; file: next byte's position
    uint64_t left;        // bytes not sent yet
    char data[1];         // bytes: the answer's bytes (allocated to size)
};

int outbound_init(outbound *o, void (*ask_drain)(void *), void *ask_arg) {
    memset(o, 0, sizeof *o);
    o->ask_drain = ask_drain;
    o->ask_arg = ask_arg;
    if (lock_init(&o->mu) != 0) return -1;
    if (cond_init(&o->room) != 0) {
        lock_destroy(&o->mu);
        return -1;
    }
    return 0;
}

static void free_piece(outbound_piece *p) {
    if (p->file != INVALID_FILE_DESCRIPTOR) file_close_descriptor(p->file);
    free(p);
}

void outbound_destroy(outbound *o) {
    while (o->first != nullptr) {
        outbound_piece *p = o->first;
        o->first = p->next;
        free_piece(p);
    }
    cond_destroy(&o->room);
    lock_destroy(&o->mu);
}

// An answer a loop makes is that loop's alone: no other thread touches its
// queue meanwhile, so the maker's steps take no lock.
struct maker_lock {
    lock *held;
    explicit maker_lock(outbound *o) : held(o->maker_sends ? nullptr : &o->mu) {
        if (held != nullptr) lock_acquire(held);
    }
    ~maker_lock() {
        if (held != nullptr) lock_release(held);
    }
};

void outbound_begin_answer(outbound *o, bool maker_sends) {
    o->maker_sends = maker_sends ? 1 : 0;
    maker_lock guard(o);
    o->moved = 0;
    o->waited_ms = 0;
    o->wait_began = o->queued ? monotonic_milliseconds() : 0;
}

// TLS cannot go on until the socket is readable.
constexpr int WOULD_BLOCK_READ = -4;

// Bytes the socket (or the TLS library) takes now: count, NET_WOULD_BLOCK,
// WOULD_BLOCK_READ, or -1.
static int send_bytes(socket_handle sock, void *ssl, const char *data, uint64_t len) {
    int chunk = len > INT_MAX ? INT_MAX : static_cast<int>(len);
    if (ssl == nullptr) return net_send_nowait(sock, data, chunk);
    int n = tls_write_nowait(ssl, data, chunk);
    if (n == TLS_WANT_READ) return WOULD_BLOCK_READ;
    return n == TLS_WANT_WRITE ? NET_WOULD_BLOCK : n;
}

// A stretch of a file: bytes sent, 0 when the file ended early,
// NET_WOULD_BLOCK or -1 as send_bytes.
static int64_t send_file_stretch(socket_handle sock, void *ssl, file_descriptor fd,
                                 uint64_t offset, uint64_t left) {
    if (ssl == nullptr) {
        return net_send_file_nowait(sock, fd, static_cast<int64_t>(offset),
                                    static_cast<int64_t>(left));
    }
    // The same offset and length give the same stretch when it is offered
    // again after the library had no room for it.
    char buf[TLS_FILE_STRETCH];
    uint64_t want = left < TLS_FILE_STRETCH ? left : TLS_FILE_STRETCH;
    int64_t got = file_read_at(fd, buf, static_cast<size_t>(want), static_cast<int64_t>(offset));
    if (got <= 0) return got < 0 ? -1 : 0;
    return send_bytes(sock, ssl, buf, static_cast<uint64_t>(got));
}

// Appends a piece (under mu); false when memory or a descriptor ran out.
static bool append_piece(outbound *o, const char *data, file_descriptor fd, uint64_t offset,
                         uint64_t left) {
    size_t size = sizeof(outbound_piece) + (data != nullptr ? static_cast<size_t>(left) : 0);
    outbound_piece *p = static_cast<outbound_piece *>(malloc(size));
    if (p == nullptr) return false;
    p->next = nullptr;
    p->file = INVALID_FILE_DESCRIPTOR;
    p->left = left;
    if (data != nullptr) {
        memcpy(p->data, data, static_cast<size_t>(left));
        p->offset = 0;
        o->waiting_bytes += left;
    } else {
        p->file = file_duplicate_descriptor(fd);
        p->offset = offset;
        if (p->file == INVALID_FILE_DESCRIPTOR) {
            free(p);
            return false;
        }
    }
    if (o->last != nullptr) o->last->next = p;
    else o->first = p;
    o->last = p;
    return true;
}

// Queues what the socket did not take, tells
// the loop, and waits while too many bytes wait. False once failed.
static bool queue_rest(outbound *o, socket_handle sock, const char *data, file_descriptor fd,
                       uint64_t offset, uint64_t left) {
    lock_acquire(&o->mu);
    if (!o->queued) {
        int buffer = net_send_buffer_size(sock);
        o->socket_buffer = buffer > 0 ? static_cast<uint64_t>(buffer) : 0;
        // The client had no room: its wait starts now.
        o->wait_began = monotonic_milliseconds();
    }
    if (!append_piece(o, data, fd, offset, left)) o->failed = 1;
    o->queued = 1;
    if (o->maker_sends) {
        bool ok = !o->failed;
        lock_release(&o->mu);
        return ok;
    }
    bool ask = !o->drain_asked && !o->failed;
    o->drain_asked = 1;
    lock_release(&o->mu);
    if (ask) o->ask_drain(o->ask_arg);
    lock_acquire(&o->mu);
    while (o->waiting_bytes > OUTBOUND_LIMIT && !o->failed) {
        deadline until = {wall_clock_seconds() + ROOM_WAIT_SECONDS, 0};
        cond_timedwait(&o->room, &o->mu, &until);
    }
    bool ok = !o->failed;
    lock_release(&o->mu);
    return ok;
}

enum write_mode { WRITE_FAILED, WRITE_DIRECT, WRITE_QUEUED };

// Whether a write fails at once, may go straight to the socket (nothing
// waits), or must queue behind what waits.
static write_mode mode_of(outbound *o) {
    maker_lock guard(o);
    return o->failed ? WRITE_FAILED : o->queued ? WRITE_QUEUED : WRITE_DIRECT;
}

// Counts what went straight out; true when nothing is left to queue: all
// of it went (total), or the connection failed.
static bool direct_done(outbound *o, uint64_t sent, uint64_t total, bool failed) {
    maker_lock guard(o);
    o->moved += sent;
    if (failed) o->failed = 1;
    return sent == total || failed;
}

int64_t outbound_write(outbound *o, socket_handle sock, void *ssl, const char *data,
                       int64_t len) {
    if (len <= 0) return 0;
    uint64_t sent = 0, total = static_cast<uint64_t>(len);
    write_mode mode = mode_of(o);
    if (mode == WRITE_FAILED) return 0;
    if (mode == WRITE_DIRECT) {
        int n = 0;
        while (sent < total && (n = send_bytes(sock, ssl, data + sent, total - sent)) > 0) {
            sent += static_cast<uint64_t>(n);
        }
        if (direct_done(o, sent, total, sent < total && (n == -1 || n == 0))) {
            return static_cast<int64_t>(sent);
        }
    }
    return queue_rest(o, sock, data + sent, INVALID_FILE_DESCRIPTOR, 0, total - sent) ? len : 0;
}

int64_t outbound_write_file(outbound *o, socket_handle sock, void *ssl, file_descriptor fd,
                            uint64_t offset, uint64_t length) {
    if (length == 0) return 0;
    uint64_t sent = 0;
    write_mode mode = mode_of(o);
    if (mode == WRITE_FAILED) return 0;
    if (mode == WRITE_DIRECT) {
        int64_t n = 0;
        while (sent < length &&
               (n = send_file_stretch(sock, ssl, fd, offset + sent, length - sent)) > 0) {
            sent += static_cast<uint64_t>(n);
        }
        // A file that ended early gives a short answer, as its maker sees.
        bool ended = sent < length && n == 0;
        if (direct_done(o, sent, ended ? sent : length, sent < length && n == -1)) {
            return static_cast<int64_t>(sent);
        }
    }
    return queue_rest(o, sock, nullptr, fd, offset + sent, length - sent)
               ? static_cast<int64_t>(length)
               : 0;
}

// Counts the end of a wait for room (under mu).
static void end_wait(outbound *o) {
    if (o->wait_began != 0) {
        o->waited_ms += monotonic_milliseconds() - o->wait_began;
        o->wait_began = 0;
    }
}

int outbound_send(outbound *o, socket_handle sock, void *ssl) {
    lock_acquire(&o->mu);
    for (;;) {
        outbound_piece *p = o->first;
        if (o->failed) {
            lock_release(&o->mu);
            return -1;
        }
        if (p == nullptr) {
            o->queued = 0;
            o->drain_asked = 0;
            end_wait(o);
            lock_release(&o->mu);
            return 1;
        }
        lock_release(&o->mu);
        int64_t n = p->file == INVALID_FILE_DESCRIPTOR
                        ? send_bytes(sock, ssl, p->data + p->offset, p->left)
                        : send_file_stretch(sock, ssl, p->file, p->offset, p->left);
        lock_acquire(&o->mu);
        if (n == NET_WOULD_BLOCK || n == WOULD_BLOCK_READ) {
            if (o->wait_began == 0) o->wait_began = monotonic_milliseconds();
            // The system grows a busy socket's buffer as it goes: what it
            // holds when full is what may not have been taken yet.
            int buffer = net_send_buffer_size(sock);
            if (buffer > 0 && static_cast<uint64_t>(buffer) > o->socket_buffer)
                o->socket_buffer = static_cast<uint64_t>(buffer);
            lock_release(&o->mu);
            return n == WOULD_BLOCK_READ ? 2 : 0;
        }
        if (n <= 0) {
            // A file that ended early leaves the answer short of its length.
            o->failed = 1;
            lock_release(&o->mu);
            cond_signal(&o->room);
            return -1;
        }
        end_wait(o);
        o->moved += static_cast<uint64_t>(n);
        p->offset += static_cast<uint64_t>(n);
        p->left -= static_cast<uint64_t>(n);
        bool had_too_many = o->waiting_bytes > OUTBOUND_LIMIT;
        if (p->file == INVALID_FILE_DESCRIPTOR) o->waiting_bytes -= static_cast<uint64_t>(n);
        if (p->left == 0) {
            o->first = p->next;
            if (o->first == nullptr) o->last = nullptr;
            free_piece(p);
        }
        if (had_too_many && o->waiting_bytes <= OUTBOUND_LIMIT) cond_signal(&o->room);
    }
}

bool outbound_pending(const outbound *o) {
    return o->queued != 0;
}

void outbound_fail(outbound *o) {
    lock_acquire(&o->mu);
    o->failed = 1;
    lock_release(&o->mu);
    cond_signal(&o->room);
}

bool outbound_too_slow(outbound *o, int64_t now) {
    lock_acquire(&o->mu);
    bool slow = false;
    if (o->queued && !o->failed) {
        int64_t waited = o->waited_ms + (o->wait_began != 0 ? now - o->wait_began : 0);
        uint64_t taken = o->moved > o->socket_buffer ? o->moved - o->socket_buffer : 0;
        int64_t allowed = ANSWER_GRACE_MS +
                          static_cast<int64_t>(taken * 1000 /
                                               static_cast<uint64_t>(MIN_ANSWER_BYTES_PER_SECOND));
        slow = waited > allowed;
    }
    lock_release(&o->mu);
    return slow;
}
