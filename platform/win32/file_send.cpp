// file_send - Win32: the file is copied through a 4096-byte buffer with
// non-blocking sends, waiting in select while the socket takes no more.
// (TransmitFile would block on the socket with no limit of its own.)
#include "platform/file_send.h"

#include <winsock2.h>

static const size_t COPY_BUFFER_SIZE = 4096;

// Sends all of data (sent bytes of the file went before it); false on a
// failure, when the wait runs out or the peer falls behind pace.
static bool send_all(SOCKET sock, const char *data, int size, int timeout_seconds,
                     send_pace *pace, int64_t sent) {
    int done = 0;
    while (done < size) {
        int n = send(sock, data + done, size - done, 0);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return false;
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(sock, &writable);
        int64_t wait_ms = send_wait_ms(pace, static_cast<uint64_t>(sent + done),
                                       int64_t{timeout_seconds} * 1000);
        if (wait_ms <= 0) return false;
        timeval tv{static_cast<long>(wait_ms / 1000), static_cast<long>(wait_ms % 1000) * 1000};
        int64_t began = monotonic_milliseconds();
        int ready = select(0, nullptr, &writable, nullptr, &tv);
        send_waited(pace, began);
        if (ready <= 0) return false;
    }
    return true;
}

int64_t net_send_file(socket_handle s, file_descriptor file, int64_t offset, int64_t length,
                      int timeout_seconds, send_pace *pace) {
    SOCKET sock = static_cast<SOCKET>(s);
    // A blocking send would wait for a peer that reads nothing for as long as
    // it likes: the socket is non-blocking for the while, and select waits.
    // Connection sockets are blocking otherwise (net_accept makes them so).
    u_long on = 1, off = 0;
    if (ioctlsocket(sock, FIONBIO, &on) != 0) return 0;
    char buf[COPY_BUFFER_SIZE];
    int64_t sent = 0;
    while (sent < length) {
        int64_t rest = length - sent;
        size_t want =
            rest < static_cast<int64_t>(sizeof(buf)) ? static_cast<size_t>(rest) : sizeof(buf);
        int64_t got = file_read_at(file, buf, want, offset + sent);
        if (got <= 0) break;
        if (!send_all(sock, buf, static_cast<int>(got), timeout_seconds, pace, sent)) break;
        sent += got;
    }
    ioctlsocket(sock, FIONBIO, &off);
    return sent;
}

int64_t net_send_file_nowait(socket_handle s, file_descriptor file, int64_t offset,
                             int64_t length) {
    // What the socket does not take is read again from the file next time.
    char buf[4 * COPY_BUFFER_SIZE];
    size_t want = length < static_cast<int64_t>(sizeof(buf)) ? static_cast<size_t>(length)
                                                              : sizeof(buf);
    int64_t got = file_read_at(file, buf, want, offset);
    if (got <= 0) return got < 0 ? -1 : 0;
    return net_send_nowait(s, buf, static_cast<int>(got));
}
