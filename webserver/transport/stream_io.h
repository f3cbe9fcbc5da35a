// stream_io - reading and writing a connection's bytes, plain or through
// TLS, with the waits a client is allowed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/net.h"

// One read into buf: from the stream fp when given (a CGI program's output),
// else from the TLS session or the socket, waiting up to 30 s. Bytes read, 0
// at the end, -1 on an error or time-out.
int pull_data(FILE *fp, socket_handle sock, void *ssl, char *buf, int len);
// Writes len bytes to fp, the TLS session or the socket, waiting up to
// 120 s each time nothing can be written, and no longer than the pace (when
// given) allows. Bytes written (less than len when the peer stopped taking
// them or fell behind).
int64_t push_data(FILE *fp, socket_handle sock, void *ssl, const char *buf, int64_t len,
                  send_pace *pace = nullptr);
