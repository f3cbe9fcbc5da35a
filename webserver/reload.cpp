// reload - applying a whole configuration, reloading it, reopening the logs.
#include "webserver/reload.h"

#include "webserver/config.h"
#include "webserver/host_requests.h"
#include "webserver/log.h"
#include "webserver/options.h"

int apply_config_source(websvr_context *ctx, const config_source &src,
                        std::vector<config_problem> *problems) {
    const char *texts[NUM_OPTION_SLOTS];
    const config_setting *given_by[NUM_OPTION_SLOTS];
    char root[PATH_BUFFER_SIZE];
    config_source_texts(src, texts, given_by, root);
    setting_problems list = {given_by, problems};
    config_report report = {add_setting_problem, &list};
    size_t before = problems->size();
    // A setter that fails logs why: the first such line is the reason.
    char reason[CONFIG_LINE_SIZE];
    capture_first_message(reason, sizeof reason);
    config *next = config_build(texts, &report, CONFIG_CHECK_ALL);
    int applied = next != nullptr && config_apply(ctx, next);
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
    if (problems.empty()) {
        apply_config_source(ctx, src, &problems);
    } else {
        check_config_source(src, &problems);
    }
    sort_problems(&problems);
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
