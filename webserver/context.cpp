// context - creating, configuring and stopping a server context.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/strings.h"
#include "webserver/connection_loop.h"
#include "webserver/log.h"
#include "webserver/options.h"
#include "webserver/workers.h"

// Builds a server context from the option defaults, starts its master thread, and later stops and
// frees it; the option helpers read and change option texts, each under its slot's own lock.
// websvr_start fills every slot from option_table, runs each setter on its default, and then
// creates the locks and conditions before starting the master thread, so each failure path
// releases only what exists by then. websvr_stop sets the stop flag to 1 and waits for it to read
// 2 before freeing the context. A failure to take or release a slot lock is logged, not returned.
void lock_option(websvr_context *ctx, int slot) {
    if (lock_acquire(&ctx->option_locks[slot]) != 0) {
        log_server_error(connectionless(ctx), "pthread_mutex_lock: %s",
                         system_error_text(last_system_error()));
    }
}

void unlock_option(websvr_context *ctx, int slot) {
    if (lock_release(&ctx->option_locks[slot]) != 0) {
        log_server_error(connectionless(ctx), "pthread_mutex_unlock: %s",
                         system_error_text(last_system_error()));
    }
}

// The copy is taken under the slot lock, so a concurrent websvr_set_option cannot free the text
// while it is copied; text is null for an unset slot, and the destructor frees the copy.
option_copy::option_copy(websvr_context *ctx, int slot) {
    lock_option(ctx, slot);
    text = ctx->options[slot] != nullptr ? dup_string(ctx->options[slot]) : nullptr;
    unlock_option(ctx, slot);
}

option_copy::~option_copy() {
    free(text);
}

bool option_is_set(websvr_context *ctx, int slot) {
    lock_option(ctx, slot);
    bool set = ctx->options[slot] != nullptr;
    unlock_option(ctx, slot);
    return set;
}

bool option_is_true(websvr_context *ctx, int slot) {
    lock_option(ctx, slot);
    bool yes = is_true_value(ctx->options[slot]);
    unlock_option(ctx, slot);
    return yes;
}

// An unset extension list matches no path.
bool option_matches_extension(websvr_context *ctx, int slot, const char *path) {
    lock_option(ctx, slot);
    const char *list = ctx->options[slot];
    bool match = list != nullptr && match_extension(path, list);
    unlock_option(ctx, slot);
    return match;
}

// Each slot is set to null after its text is freed, so no slot is left pointing at freed memory.
static void free_option_values(websvr_context *ctx) {
    for (char *&value : ctx->options) {
        free(value);
        value = nullptr;
    }
}

// Creates the locks and conditions in their documented order; on a failure
// logs which one, destroys what was made and returns 0.
static int create_primitives(websvr_context *ctx) {
    // made_locks counts the option locks actually created, so the loop at the end destroys exactly
    // those, whichever step fails later.
    int made_locks = 0;
    for (; made_locks < NUM_OPTION_SLOTS; made_locks++) {
        if (lock_init(&ctx->option_locks[made_locks]) != 0) {
            log_server_error(connectionless(ctx), "%s", "start: failed to initialise mutex");
            break;
        }
    }
    int step = 0;
    if (made_locks == NUM_OPTION_SLOTS) {
        // All five initialisers run while this table is built; ok records which ones succeeded.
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
        // step is the first failed entry, but every entry marked ok is destroyed, including any
        // that come after it.
        log_server_error(connectionless(ctx), "%s", steps[step].message);
        if (steps[0].ok) lock_destroy(&ctx->thread_lock);
        if (steps[1].ok) lock_destroy(&ctx->callback_lock);
        if (steps[2].ok) cond_destroy(&ctx->thread_cond);
        if (steps[3].ok) cond_destroy(&ctx->queue_not_empty);
        if (steps[4].ok) cond_destroy(&ctx->queue_not_full);
    }
    // Reached on either failure, whether an option lock or a later primitive could not be created.
    for (int i = 0; i < made_locks; i++) {
        lock_destroy(&ctx->option_locks[i]);
    }
    return 0;
}

websvr_context *websvr_start() {
    net_startup();
    // calloc zeroes every field, so counters start at zero and pointers start null.
    websvr_context *ctx = static_cast<websvr_context *>(calloc(1, sizeof(websvr_context)));
    if (ctx == nullptr) {
        log_server_error(nullptr, "%s", "cannot allocate webserver context");
        return nullptr;
    }
    // Until an option installs an error log, error lines are written to stderr through
    // write_error_line.
    ctx->error_log = stderr;
    ctx->log_callback = write_error_line;
    for (auto &listener : ctx->listeners)
        listener.sock = INVALID_SOCKET_HANDLE;

    // Defaults go into every slot first and the setters run afterwards, so a setter reading
    // another slot through ctx finds it already filled.
    for (const option_row &row : option_table) {
        ctx->options[row.slot] = row.default_value ? dup_string(row.default_value) : nullptr;
    }
    // A setter that returns 0 rejects its default and the whole context is freed. Slots without a
    // default run no setter.
    for (const option_row &row : option_table) {
        if (row.setter != nullptr && ctx->options[row.slot] != nullptr &&
            row.setter(ctx, ctx->options[row.slot]) == 0) {
            free_option_values(ctx);
            free(ctx);
            net_cleanup();
            return nullptr;
        }
    }
    // Without a root option, the program's directory is used, or "." when that cannot be found.
    if (ctx->options[OPT_ROOT] == nullptr) {
        char dir[PATH_BUFFER_SIZE];
        if (get_program_directory(dir) == nullptr) {
            log_server_error(connectionless(ctx), "%s: getcwd: %s", "websvr_start",
                             strerror(errno));
            copy_bounded(dir, ".", sizeof dir);
        }
        ctx->options[OPT_ROOT] = dup_string(dir);
    }
    // The primitives are created after the setters, so the earlier failure paths have no locks to
    // destroy.
    if (!create_primitives(ctx)) {
        free_option_values(ctx);
        free(ctx);
        net_cleanup();
        return nullptr;
    }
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

// Returns only once the flag reads 2. The context is freed here, so no caller may use ctx
// afterwards; the wake call lets a blocked loop see the flag.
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

// An unknown or null name returns -1 and is logged. The setter runs under the slot's lock, before
// the new text replaces the old one. The text is stored whatever the setter returns, and a null
// value clears the slot. Returns the setter's result, or 1 when the slot has no setter.
int websvr_set_option(websvr_context *ctx, const char *name, const char *value) {
    const option_row *row = name != nullptr ? find_option(name) : nullptr;
    if (row == nullptr) {
        log_server_error(connectionless(ctx), "%s: No such option: [%s]", "websvr_set_option",
                         name != nullptr ? name : "(null)");
        return -1;
    }
    lock_option(ctx, row->slot);
    int result = row->setter != nullptr ? row->setter(ctx, value) : 1;
    free(ctx->options[row->slot]);
    ctx->options[row->slot] = value != nullptr ? dup_string(value) : nullptr;
    unlock_option(ctx, row->slot);
    if (result == 0) {
        log_server_error(connectionless(ctx), "%s(%s): failure", "websvr_set_option", name);
    }
    return result;
}

// Returns the stored text itself, not a copy, or null for an unknown or null name.
const char *websvr_get_option(const websvr_context *ctx, const char *name) {
    const option_row *row = name != nullptr ? find_option(name) : nullptr;
    return row != nullptr ? ctx->options[row->slot] : nullptr;
}

void websvr_set_uri_callback(websvr_context *ctx, const char *uri_pattern,
                             websvr_callback_t handler, void *user_data) {
    lock_acquire(&ctx->callback_lock);
    // The last entry stays free: the table holds at most MAX_CALLBACKS - 1.
    if (ctx->num_callbacks < MAX_CALLBACKS - 1) {
        // The pattern is duplicated, while handler and user_data are kept as given. A new entry
        // starts with is_auth 0 and status_code -1.
        uri_callback *cb = &ctx->callbacks[ctx->num_callbacks++];
        cb->uri_pattern = uri_pattern != nullptr ? dup_string(uri_pattern) : nullptr;
        cb->handler = handler;
        cb->is_auth = 0;
        cb->status_code = -1;
        cb->user_data = user_data;
    } else {
        log_server_error(connectionless(ctx), "%s", "Too many callbacks! Increase MAX_CALLBACKS.");
    }
    lock_release(&ctx->callback_lock);
}
