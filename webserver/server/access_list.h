// access_list - which client addresses the server talks to (the "acl" option).
#pragma once

#include <cstdint>

#include "webserver/websvr.h"

// 1 allowed, 0 denied, -1 malformed list (logged).
int check_acl(websvr_context *ctx, const char *list, uint32_t remote_ip);
