// engine - starting the server from its command line, the stop request and
// the wait for it.
#include "webserver/server/engine.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/strings.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "webserver/config/config.h"
#include "webserver/config/config_file.h"
#include "webserver/core/log.h"
#include "webserver/server/options.h"
#include "webserver/server/reload.h"
#include "webserver/handlers/put.h"

namespace {

constexpr const char *DEFAULT_PORTS = "8080";
constexpr const char *PROGRAM_NAME = "crvnwebserver";
// Short steps, so that a stop request is acted on at once.
constexpr unsigned STOP_POLL_MILLISECONDS = 100;

std::atomic<int> stop_requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop request is set by signal handlers");

// Why the start failed goes to standard error as one plain line, and to the
// error log when that is a file of its own.
void report_start_failure(websvr_context *ctx) {
    const char *reason = ctx->listen_error[0] != '\0'   ? ctx->listen_error
                         : ctx->last_refusal[0] != '\0' ? ctx->last_refusal
                                                        : "cannot listen";
    fprintf(stderr, "%s: ", PROGRAM_NAME);
    write_escaped(stderr, reason, strlen(reason));
    fputc('\n', stderr);
    fflush(stderr);
    if (ctx->error_log != stderr) log_server_error(connectionless(ctx), "%s: %s", PROGRAM_NAME,
                                                   reason);
}

} // namespace

int engine_start(int argc, char **argv, websvr_context **out) {
    (void)argc;
    *out = nullptr;
    // Every held connection is a descriptor: the soft limit (often 1024) is
    // raised to what the system allows this process.
    raise_descriptor_limit();
    check_command_line(argv);
    websvr_context *ctx = websvr_start();
    if (ctx == nullptr) {
        printf("%s\n", "Cannot initialize Webserver context");
        return 1;
    }
    // Its faults are on standard error and in the error log already.
    if (process_command_line(ctx, argv) != 0) {
        websvr_stop(ctx);
        return 1;
    }
    remove_stale_uploads(ctx);
    config *cfg = config_acquire(ctx);
    bool ports_set = cfg->texts[OPT_PORTS] != nullptr;
    config_release(cfg);
    if (!ports_set && websvr_set_option(ctx, "ports", DEFAULT_PORTS) != 1) {
        report_start_failure(ctx);
        websvr_stop(ctx);
        return 1;
    }
    *out = ctx;
    return 0;
}

void engine_request_stop() {
    stop_requested.store(1);
}

bool engine_stop_requested() {
    return stop_requested.load() != 0;
}

void engine_clear_stop() {
    stop_requested.store(0);
}

int engine_wait(websvr_context *ctx, char **argv) {
    while (!engine_stop_requested()) {
        sleep_milliseconds(STOP_POLL_MILLISECONDS);
        serve_host_requests(ctx, argv);
    }
    websvr_stop(ctx);
    return 0;
}
