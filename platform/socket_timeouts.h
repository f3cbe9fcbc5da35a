// socket_timeouts - bounds on the blocking calls a library makes on our socket.
#pragma once

#include "platform/net.h"

// Every blocking receive on s fails after receive_seconds and every blocking
// send after send_seconds (SO_RCVTIMEO / SO_SNDTIMEO); 0 or -1.
int net_set_io_timeouts(socket_handle s, int receive_seconds, int send_seconds);
