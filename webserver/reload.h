// reload - a running server's answers to its host's requests: the log files
// reopened by name, the configuration read and applied again.
#pragma once

#include "webserver/websvr.h"

// Opens the three log files again by their option values (after a rotation
// moved them away). A file that cannot be opened keeps its old stream.
void reopen_log_files(websvr_context *ctx);

// Acts on the requests posted with post_host_request since the last call;
// argv is the server's command line, read again for a reload.
void serve_host_requests(websvr_context *ctx, char **argv);
