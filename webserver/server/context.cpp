// context - creating, configuring and stopping a server context.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/strings.h"
#include "webserver/config/config.h"
#include "webserver/server/connection_loop.h"
#include "webserver/handlers/dispatch.h"
#include "webserver/core/log.h"
#include "webserver/server/options.h"
#include "webserver/server/workers.h"
#include "webserver/config/option_table.h"
#include "webserver/transport/tls.h"

// Creates the locks and conditions in their documented order; on a failure
// logs which one, destroys what was made and returns 0.
static int create_primitives(websvr_context *ctx) {
    lock *config_locks[] = {&ctx->set_lock, &ctx->listener_lock, &ctx->tls_lock,
                            &ctx->config_lock};
    int made_locks = 0;
    for (; made_locks < 4; made_locks++) {
        if (lock_init(config_locks[made_locks]) != 0) {
            log_server_error(connectionless(ctx), "%s", "start: failed to initialise mutex");
            break;
        }
    }
    int step = 0;
    if (made_locks == 4) {
        struct {
            int ok;
            const char *message;
        } steps[] = {
            {lock_init(&ctx->thread_lock) == 0, "failed to initialise mutex"},
            {lock_init(&ctx->callback_lock) == 0, "failed to initialise mutex ( bind mutex )"},
            {cond_init(&ctx->thread_cond) == 0, "failed to initialise mutex ( thread cond )"},
            {cond_init(&ctx->queue_not_empty) == 0, "failed to initialise mutex ( empty cond )"},
            {cond_init(&ctx->queue_not_full) == 0, "failed to initialise mutex ( full cond )"},
        };
        // All are attempted (the initialisers are cheap); the first failure
        // is reported and everything made is released.
        for (; step < 5 && steps[step].ok; step++) {
        }
        if (step == 5) {
            return 1;
        }
        log_server_error(connectionless(ctx), "%s", steps[step].message);
        if (steps[0].ok) lock_destroy(&ctx->thread_lock);
        if (steps[1].ok) lock_destroy(&ctx->callback_lock);
        if (steps[2].ok) cond_destroy(&ctx->thread_cond);
        if (steps[3].ok) cond_destroy(&ctx->queue_not_empty);
        if (steps[4].ok) cond_destroy(&ctx->queue_not_full);
    }
    for (int i = 0; i < made_locks; i++) {
        lock_destroy(config_locks[i]);
    }
    return 0;
}

static void log_problem(void *data, int slot, const char *message) {
    websvr_context *ctx = static_cast<websvr_context *>(data);
    log_server_error(connectionless(ctx), "%s", message);
    copy_bounded(ctx->last_refusal, message, sizeof ctx->last_refusal);
    if (slot == OPT_PORTS) copy_bounded(ctx->listen_error, message, sizeof ctx->listen_error);
}

// The defaults, with root the program's directory.
static config *default_config(websvr_context *ctx) {
    const char *texts[NUM_OPTION_SLOTS] = {};
    for (const option_row &row : option_table) {
        texts[row.slot] = row.default_value;
    }
    char dir[PATH_BUFFER_SIZE];
    if (get_program_directory(dir) == nullptr) {
        log_server_error(connectionless(ctx), "%s: getcwd: %s", "websvr_start", strerror(errno));
        copy_bounded(dir, ".", sizeof dir);
    }
    texts[OPT_ROOT] = dir;
    config_report report = {log_problem, ctx};
    return config_build(texts, &report, CONFIG_CHECK_ALL);
}

websvr_context *websvr_start() {
    net_startup();
    websvr_context *ctx = static_cast<websvr_context *>(calloc(1, sizeof(websvr_context)));
    if (ctx == nullptr) {
        log_server_error(nullptr, "%s", "cannot allocate webserver context");
        return nullptr;
    }
    ctx->error_log = stderr;
    ctx->log_callback = write_error_line;
    for (auto &listener : ctx->listeners)
        listener.sock = INVALID_SOCKET_HANDLE;

    config *first = default_config(ctx);
    if (first == nullptr || !create_primitives(ctx)) {
        config_release(first);
        free(ctx);
        net_cleanup();
        return nullptr;
    }
    config_publish(ctx, first);
    if (start_detached_thread(master_thread, ctx) != 0) {
        // Nobody would ever run the teardown that websvr_stop waits for.
        teardown(ctx);
        free_connection_loop(ctx);
        free(ctx);
        net_cleanup();
        return nullptr;
    }
    return ctx;
}

// The teardown is quick once idle workers are woken: look often.
constexpr unsigned STOP_POLL_MILLISECONDS = 50;

void websvr_stop(websvr_context *ctx) {
    write_stop_flag(ctx, 1);
    wake_connection_loop(ctx);
    while (read_stop_flag(ctx) != 2) {
        sleep_milliseconds(STOP_POLL_MILLISECONDS);
    }
    free_connection_loop(ctx);
    free(ctx);
    net_cleanup();
}

static bool same_text(const char *a, const char *b) {
    return a == b || (a != nullptr && b != nullptr && strcmp(a, b) == 0);
}

// What a whole configuration needs opened before anything changes: a TLS
// context, the listeners, the log files.
struct staged_change {
    bool tls;
    void *tls_ctx;
    bool ports;
    staged_ports listeners;
    bool log[3];
    FILE *log_stream[3];
};

constexpr int LOG_SLOTS[3] = {OPT_ACCESS_LOG, OPT_ERROR_LOG, OPT_ACTIVITY_LOG};

// Whether the live state of slot must follow next: its text changed, and it
// is set (an option the configuration no longer sets leaves its live state
// as it is, a TLS context no listener uses) unless no value is a value.
static bool must_follow(const config *now, const config *next, int slot) {
    const char *text = next->texts[slot];
    if (same_text(now->texts[slot], text)) return false;
    const option_row *row = nullptr;
    for (const option_row &r : option_table)
        if (r.slot == slot) row = &r;
    return text != nullptr || row == nullptr || !row->value_required;
}

// Opens everything aside; 0, or -1 (logged) with nothing left open.
static int stage_change(websvr_context *ctx, const config *next, staged_change *s) {
    const config *now = ctx->current_config;
    if (must_follow(now, next, OPT_SSL_CERTIFICATE)) {
        if (tls_context_aside(ctx, next->texts[OPT_SSL_CERTIFICATE], &s->tls_ctx) != 0) return -1;
        s->tls = true;
    }
    int result = 0;
    for (int i = 0; i < 3 && result == 0; i++) {
        if (!must_follow(now, next, LOG_SLOTS[i])) continue;
        result = open_log_aside(ctx, next->texts[LOG_SLOTS[i]], &s->log_stream[i]);
        s->log[i] = result == 0;
    }
    if (result == 0 && must_follow(now, next, OPT_PORTS)) {
        bool tls_ready = s->tls ? s->tls_ctx != nullptr : ctx->ssl_ctx != nullptr;
        result = open_ports_aside(ctx, next, tls_ready, &s->listeners);
        s->ports = result == 0;
    }
    if (result == 0) return 0;
    if (s->tls) tls_discard_context(s->tls_ctx);
    for (int i = 0; i < 3; i++)
        if (s->log[i] && s->log_stream[i] != nullptr) fclose(s->log_stream[i]);
    return -1;
}

// The live state of every option whose text changes, then the record, all
// or nothing: what a change needs is opened first and put in place only
// when everything opened. Under set_lock, which makes this thread the only
// one to replace either.
static int apply_record(websvr_context *ctx, config *next) {
    const config *now = ctx->current_config;
    staged_change staged = {};
    if (stage_change(ctx, next, &staged) != 0) {
        config_release(next);
        return -1;
    }
    // The TLS context before the listeners that need it.
    if (staged.tls) tls_install_context(ctx, staged.tls_ctx);
    if (staged.ports) install_ports(ctx, &staged.listeners);
    FILE **streams[3] = {&ctx->access_log, &ctx->error_log, &ctx->activity_log};
    for (int i = 0; i < 3; i++)
        if (staged.log[i]) install_log_stream(streams[i], staged.log_stream[i]);
    if (!same_text(now->texts[OPT_ADMIN_URI], next->texts[OPT_ADMIN_URI])) {
        // The page moves rather than answering at both addresses.
        remove_admin_uri(ctx);
        if (next->texts[OPT_ADMIN_URI] != nullptr)
            set_admin_uri_option(ctx, next->texts[OPT_ADMIN_URI]);
    }
    config_publish(ctx, next);
    return 0;
}

int config_apply(websvr_context *ctx, config *next) {
    lock_acquire(&ctx->set_lock);
    ctx->listen_error[0] = '\0';
    int result = apply_record(ctx, next);
    lock_release(&ctx->set_lock);
    return result;
}

int websvr_set_option(websvr_context *ctx, const char *name, const char *value) {
    const option_row *row = name != nullptr ? find_option(name) : nullptr;
    if (row == nullptr) {
        log_server_error(connectionless(ctx), "%s: No such option: [%s]", "websvr_set_option",
                         name != nullptr ? name : "(null)");
        return -1;
    }
    lock_acquire(&ctx->set_lock);
    if (row->slot == OPT_PORTS) ctx->listen_error[0] = '\0';
    int result = 0;
    if (value != nullptr || !row->value_required) {
        config_report report = {log_problem, ctx};
        config *next =
            config_with_text(ctx->current_config, row->slot, value, &report, CONFIG_CHECK_ALL);
        // Setting a value again runs its setter again (a log file reopened,
        // another page entry registered), as it always has.
        option_setter setter = option_setter_of(row->slot);
        if (next != nullptr && setter != nullptr && setter(ctx, next) != 0) {
            config_release(next);
            next = nullptr;
        }
        if (next != nullptr) {
            config_publish(ctx, next);
            result = 1;
        }
    }
    lock_release(&ctx->set_lock);
    if (result == 0) {
        log_server_error(connectionless(ctx), "%s(%s): failure", "websvr_set_option", name);
    }
    return result;
}

// The pointer stays valid until the option is set again (the context keeps
// its reference to the current record until then).
const char *websvr_get_option(websvr_context *ctx, const char *name) {
    const option_row *row = name != nullptr ? find_option(name) : nullptr;
    if (row == nullptr) return nullptr;
    config *cfg = config_acquire(ctx);
    const char *value = cfg->texts[row->slot];
    config_release(cfg);
    return value;
}

void websvr_set_uri_callback(websvr_context *ctx, const char *uri_pattern,
                             websvr_callback_t handler, void *user_data) {
    lock_acquire(&ctx->callback_lock);
    // The last entry stays free: the table holds at most MAX_CALLBACKS - 1.
    if (ctx->num_callbacks < MAX_CALLBACKS - 1) {
        uri_callback *cb = &ctx->callbacks[ctx->num_callbacks];
        cb->uri_pattern = uri_pattern != nullptr ? dup_string(uri_pattern) : nullptr;
        cb->handler = handler;
        cb->is_auth = 0;
        cb->status_code = -1;
        cb->user_data = user_data;
        // Counted once whole: lookup_callback reads the count unlocked.
        __atomic_store_n(&ctx->num_callbacks, ctx->num_callbacks + 1, __ATOMIC_RELEASE);
    } else {
        log_server_error(connectionless(ctx), "%s", "Too many callbacks! Increase MAX_CALLBACKS.");
    }
    lock_release(&ctx->callback_lock);
}
