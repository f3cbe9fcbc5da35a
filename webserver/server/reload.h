// reload - a whole configuration applied to a running server (at its start
// and on a reload), and the host's other requests: the log files reopened.
#pragma once

#include <string>
#include <vector>

#include "webserver/config/config_file.h"
#include "webserver/websvr.h"

// Checks and applies the configuration src gives (over the defaults) as one
// record. 0, or -1 with one line per fault added to problems ("<file>: line
// <n>: <reason>"); then the running configuration stays.
int apply_config_source(websvr_context *ctx, const config_source &src,
                        std::vector<config_problem> *problems);

// Applies src when problems holds no fault yet; otherwise applies nothing
// and adds every other fault. Leaves problems in the order of their lines.
void apply_or_check_config_source(websvr_context *ctx, const config_source &src,
                                  std::vector<config_problem> *problems);

// Opens the three log files again by their names (after a rotation moved
// them away). A file that cannot be opened keeps its old stream.
void reopen_log_files(websvr_context *ctx);

// Acts on the requests posted with post_host_request since the last call;
// argv is the server's command line, read again for a reload.
void serve_host_requests(websvr_context *ctx, char **argv);
