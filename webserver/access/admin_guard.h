// admin_guard - who may use the administration page, which changes options
// and so runs programs as the server's account.
#pragma once

#include "webserver/websvr.h"

// 1 when the page may answer: the request gave a password that a password
// file accepted (or admin_open is yes), the Host header (if any) names this
// machine, a loopback name or an address, and a POST carries no Origin or
// Referer of another site. Otherwise answers 403 "Forbidden" and returns 0.
int admin_request_allowed(websvr_connection *conn);
