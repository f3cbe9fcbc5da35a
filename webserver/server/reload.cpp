// reload - applying a whole configuration, reloading it, reopening the logs.
#include "webserver/server/reload.h"

#include "webserver/config/config.h"
#include "webserver/server/host_requests.h"
#include "webserver/core/log.h"
#include "webserver/server/options.h"

int apply_config_source(websvr_context *ctx, const config_source &src,
                        std::vector<config_problem> *problems) {
    size_t before = problems->size();
    // A setter that fails logs why: the first such line is the reason.
    char reason[CONFIG_LINE_SIZE];
    capture_first_message(reason, sizeof reason);
    config *next = build_config_source(src, problems);
    int applied = next != nullptr && config_apply(ctx, next) == 0;
    capture_first_message(nullptr, 0);
    if (applied) {
        return 0;
    }
    if (problems->size() == before) {
        // The texts were right; the system refused (a port taken, a log
        // folder missing).
        const char *why = ctx->listen_error[0] != '\0' ? ctx->listen_error
                          : reason[0] != '\0'          ? reason
                                                       : "the configuration was refused";
        problems->push_back({CONFIG_ORDER_LAST, why});
    }
    return -1;
}

void apply_or_check_config_source(websvr_context *ctx, const config_source &src,
                                  std::vector<config_problem> *problems) {
    if (problems->empty()) {
        apply_config_source(ctx, src, problems);
    } else {
        // Nothing is applied; the other faults are named all the same.
        check_config_source(src, problems);
    }
    sort_problems(problems);
}

void reopen_log_files(websvr_context *ctx) {
    // set_lock: no option change replaces a stream meanwhile.
    lock_acquire(&ctx->set_lock);
    const config *cfg = ctx->current_config;
    struct {
        int slot;
        FILE **stream;
    } logs[] = {{OPT_ACCESS_LOG, &ctx->access_log},
                {OPT_ERROR_LOG, &ctx->error_log},
                {OPT_ACTIVITY_LOG, &ctx->activity_log}};
    for (const auto &log : logs) {
        if (cfg->texts[log.slot] != nullptr) {
            open_log_file(ctx, log.stream, cfg->texts[log.slot]);
        }
    }
    lock_release(&ctx->set_lock);
}

// The file and the command line read again and applied whole, or refused
// whole with the reasons in the error log.
static void reload_configuration(websvr_context *ctx, char **argv) {
    config_source src;
    read_config_source(argv, false, &src);
    std::vector<config_problem> problems = src.problems;
    apply_or_check_config_source(ctx, src, &problems);
    for (const config_problem &problem : problems) {
        log_server_error(connectionless(ctx), "reload refused: %s", problem.text.c_str());
    }
}

void serve_host_requests(websvr_context *ctx, char **argv) {
    int requests = take_host_requests();
    if (requests & HOST_REQUEST_RELOAD) {
        reload_configuration(ctx, argv);
    }
    if (requests & HOST_REQUEST_REOPEN_LOGS) {
        reopen_log_files(ctx);
    }
}
