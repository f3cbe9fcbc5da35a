// file_send - POSIX: sendfile(2) from the file's descriptor on the socket
// made non-blocking for the while, poll on a full socket buffer.
#include "platform/file_send.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/types.h>

// One call moves at most this much. Each call ends by pushing what it
// queued and lets the acknowledgements held meanwhile in: on loopback a
// large file goes markedly faster in quarter-megabyte steps than in one
// call as long as the file.
static const int64_t SENDFILE_STEP = int64_t{256} << 10;

int64_t net_send_file(socket_handle s, file_descriptor file, int64_t offset, int64_t length,
                      int timeout_seconds, send_pace *pace) {
    int fd = static_cast<int>(file);
    int sock = static_cast<int>(s);
    off_t position = static_cast<off_t>(offset);
    int64_t sent = 0;
    if (fd < 0 || offset < 0) return 0;
    // On a blocking socket sendfile would wait for a peer that reads nothing
    // for as long as it likes: wait in poll instead, for at most the timeout.
    int flags = fcntl(sock, F_GETFL, 0);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0) return 0;
    while (sent < length) {
        int64_t rest = length - sent;
        size_t step = static_cast<size_t>(rest < SENDFILE_STEP ? rest : SENDFILE_STEP);
        ssize_t n = sendfile(sock, fd, &position, step);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n == 0) break; // end of the file
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        int64_t wait_ms = send_wait_ms(pace, static_cast<uint64_t>(sent),
                                       int64_t{timeout_seconds} * 1000);
        if (wait_ms <= 0) break;
        pollfd p{sock, POLLOUT, 0};
        int ready;
        int64_t began = monotonic_milliseconds();
        do {
            ready = poll(&p, 1, static_cast<int>(wait_ms));
        } while (ready < 0 && errno == EINTR);
        send_waited(pace, began);
        if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
    }
    fcntl(sock, F_SETFL, flags);
    return sent;
}

int64_t net_send_file_nowait(socket_handle s, file_descriptor file, int64_t offset,
                             int64_t length) {
    int sock = static_cast<int>(s);
    if (file < 0 || offset < 0) return -1;
    int flags = fcntl(sock, F_GETFL, 0);
    if (flags < 0) return -1;
    if ((flags & O_NONBLOCK) == 0 && fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
    off_t position = static_cast<off_t>(offset);
    size_t step = static_cast<size_t>(length < SENDFILE_STEP ? length : SENDFILE_STEP);
    ssize_t n;
    do {
        n = sendfile(sock, static_cast<int>(file), &position, step);
    } while (n < 0 && errno == EINTR);
    int error = errno;
    if ((flags & O_NONBLOCK) == 0) fcntl(sock, F_SETFL, flags);
    if (n >= 0) return n;
    return error == EAGAIN || error == EWOULDBLOCK ? NET_WOULD_BLOCK : -1;
}
