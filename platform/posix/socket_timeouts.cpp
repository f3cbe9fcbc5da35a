// socket_timeouts - SO_RCVTIMEO and SO_SNDTIMEO with a timeval.
#include "platform/socket_timeouts.h"

#include <sys/socket.h>
#include <sys/time.h>

// Whole seconds only; tv_usec is zeroed, and a value of 0 means no timeout for these options.
static int set_timeout(socket_handle s, int option, int seconds) {
    struct timeval tv;
    tv.tv_sec = seconds;
    tv.tv_usec = 0;
    return setsockopt(static_cast<int>(s), SOL_SOCKET, option, &tv, sizeof tv) == 0 ? 0 : -1;
}

int net_set_io_timeouts(socket_handle s, int receive_seconds, int send_seconds) {
    // When the receive timeout fails, the send timeout is not set.
    if (set_timeout(s, SO_RCVTIMEO, receive_seconds) != 0) return -1;
    return set_timeout(s, SO_SNDTIMEO, send_seconds);
}
