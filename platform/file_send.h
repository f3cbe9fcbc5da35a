// file_send - a stretch of an open file straight to a connected socket.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "platform/net.h"

// Sends up to length bytes of the open file, starting offset bytes from its
// beginning, to the socket; waits up to timeout_seconds whenever the socket
// takes no more, and gives up when the peer falls behind pace (when given).
// Returns the bytes sent: fewer than length at the end of the file, on a
// failure or a timeout.
int64_t net_send_file(socket_handle s, file_descriptor file, int64_t offset, int64_t length,
                      int timeout_seconds, send_pace *pace = nullptr);
// Sends what the socket takes at once of length bytes of the file from
// offset, without waiting: bytes sent (0 at the end of the file),
// NET_WOULD_BLOCK when the socket has no room, or -1 on a failure.
int64_t net_send_file_nowait(socket_handle s, file_descriptor file, int64_t offset,
                             int64_t length);
