// reload - reopening the log files and reloading the configuration.
#include "webserver/reload.h"

#include "webserver/host_requests.h"
#include "webserver/log.h"
#include "webserver/options.h"

void reopen_log_files(websvr_context *ctx) {
    struct {
        int slot;
        FILE **stream;
    } logs[] = {{OPT_ACCESS_LOG, &ctx->access_log},
                {OPT_ERROR_LOG, &ctx->error_log},
                {OPT_ACTIVITY_LOG, &ctx->activity_log}};
    for (const auto &log : logs) {
        option_copy path(ctx, log.slot);
        reopen_log_file(ctx, log.stream, path.text);
    }
}

void serve_host_requests(websvr_context *ctx, char **) {
    int requests = take_host_requests();
    if (requests & HOST_REQUEST_REOPEN_LOGS) {
        reopen_log_files(ctx);
    }
}
