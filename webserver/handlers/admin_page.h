// admin_page - an HTML form that shows every option and changes one on POST.
#pragma once

#include "webserver/websvr.h"

constexpr const char WEBSERVER_VERSION[] = "1.0.1.2";

void admin_page(websvr_connection *conn, const websvr_request_info *info, void *user_data);
