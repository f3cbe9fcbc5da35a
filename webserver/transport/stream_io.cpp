// stream_io - reading and writing a connection's bytes, plain or through
// TLS, with the waits a client is allowed.
#include "webserver/transport/stream_io.h"

#include <climits>

#include "platform/local_time.h"
#include "platform/net.h"
#include "platform/threads.h"
#include "webserver/transport/tls.h"

// A read that gets nothing for this long fails.
constexpr int READ_TIMEOUT_SECONDS = 30;
// A response the client takes nothing of for this long is given up.
constexpr int WRITE_TIMEOUT_SECONDS = 120;
// Pauses allowed while a socket shows only an exception (about as long as
// one write wait).
constexpr int MAX_EXCEPTION_PAUSES = 120;

int pull_data(FILE *fp, socket_handle sock, void *ssl, char *buf, int len) {
    if (ssl != nullptr) {
        return tls_read(ssl, sock, buf, len, monotonic_seconds() + READ_TIMEOUT_SECONDS);
    }
    if (fp != nullptr) {
        size_t n = fread(buf, 1, static_cast<size_t>(len), fp);
        return n == 0 && ferror(fp) ? -1 : static_cast<int>(n);
    }
    return net_recv_wait(sock, buf, len, READ_TIMEOUT_SECONDS);
}

int64_t push_data(FILE *fp, socket_handle sock, void *ssl, const char *buf, int64_t len,
                  send_pace *pace) {
    int64_t sent = 0;
    int exception_pauses = 0;
    while (sent < len) {
        int64_t rest = len - sent;
        int chunk = rest > INT_MAX ? INT_MAX : static_cast<int>(rest);
        int n;
        if (ssl != nullptr) {
            uint64_t before = pace != nullptr ? pace->moved : 0;
            if (pace != nullptr) pace->moved += static_cast<uint64_t>(sent);
            n = tls_write(ssl, sock, buf + sent, chunk, WRITE_TIMEOUT_SECONDS, pace);
            if (pace != nullptr) pace->moved = before;
        } else if (fp != nullptr) {
            n = static_cast<int>(fwrite(buf + sent, 1, static_cast<size_t>(chunk), fp));
            if (ferror(fp)) {
                n = -1;
            }
        } else {
            // Most sends find room at once: wait only when the socket is full.
            n = net_send_nowait(sock, buf + sent, chunk);
            if (n == NET_WOULD_BLOCK) {
                int64_t wait_ms = send_wait_ms(pace, static_cast<uint64_t>(sent),
                                               int64_t{WRITE_TIMEOUT_SECONDS} * 1000);
                if (wait_ms <= 0) break;
                int64_t began = monotonic_milliseconds();
                int state = net_wait_writable(sock, static_cast<int>((wait_ms + 999) / 1000));
                send_waited(pace, began);
                if (state < 0) {
                    break;
                }
                if (state == 0) {
                    if (++exception_pauses > MAX_EXCEPTION_PAUSES) {
                        break;
                    }
                    sleep_milliseconds(1000);
                }
                continue;
            }
        }
        // A step that moved nothing would never finish.
        if (n <= 0) {
            break;
        }
        sent += n;
    }
    return sent;
}

