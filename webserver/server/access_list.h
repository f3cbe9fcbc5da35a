// access_list - which client addresses the server talks to (the "acl" option).
#pragma once

#include <cstdint>

#include "webserver/websvr.h"

// 1 allowed, 0 denied, -1 malformed list (logged). For IPv4 clients.
int check_acl(websvr_context *ctx, const char *list, uint32_t remote_ip);
// Whether cfg's access list lets the peer (an IPv4 or IPv6 address record)
// in: always without a list. A refusal is logged ("... is not allowed to
// connect"); the caller closes the socket without an answer.
bool client_allowed(websvr_context *ctx, const config *cfg, const usa *peer);
