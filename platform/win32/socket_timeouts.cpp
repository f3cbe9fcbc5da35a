// socket_timeouts - SO_RCVTIMEO and SO_SNDTIMEO in milliseconds.
#include "platform/socket_timeouts.h"

#include <winsock2.h>

static int set_timeout(socket_handle s, int option, int seconds) {
    // Winsock takes the timeout as a DWORD in milliseconds, so 30 seconds gives 30000. A value of
    // 0 gives 0, which Winsock treats as no timeout.
    DWORD ms = static_cast<DWORD>(seconds) * 1000;
    return setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, option,
                      reinterpret_cast<const char *>(&ms), sizeof ms) == 0
               ? 0
               : -1;
}

int net_set_io_timeouts(socket_handle s, int receive_seconds, int send_seconds) {
    // The send timeout is only set once the receive timeout has succeeded.
    if (set_timeout(s, SO_RCVTIMEO, receive_seconds) != 0) return -1;
    return set_timeout(s, SO_SNDTIMEO, send_seconds);
}
