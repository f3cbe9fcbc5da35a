// serving_loops - starting the connection loops as serving_loops asks (the
// master thread runs the first, which starts the others), waiting for them
// at a stop, and freeing them with the context.
#include <new>
#include <thread>

#include "platform/local_time.h"
#include "webserver/core/log.h"
#include "webserver/server/connection_loop_state.h"
#include "webserver/server/workers.h"

void wake_connection_loop(websvr_context *ctx) {
    for (connection_loop *&slot : ctx->loops) {
        connection_loop *loop = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
        if (loop != nullptr) poller_wake(loop->poll);
    }
}

int loops_wanted(websvr_context *ctx) {
    // The system is asked once: the library reads a file each time.
    static const int cores = static_cast<int>(std::thread::hardware_concurrency());
    int wanted = __atomic_load_n(&ctx->serving_loops, __ATOMIC_RELAXED);
    if (wanted <= 0) wanted = cores;
    return wanted < 1 ? 1 : wanted > MAX_SERVING_LOOPS ? MAX_SERVING_LOOPS : wanted;
}

static connection_loop *create_loop(websvr_context *ctx, int index) {
    connection_loop *loop = new (std::nothrow) connection_loop();
    if (loop == nullptr || (loop->poll = poller_create()) == nullptr ||
        lock_init(&loop->returned_lock) != 0) {
        log_server_error(connectionless(ctx), "%s: cannot create the connection poller",
                         "master_thread");
        if (loop != nullptr) poller_destroy(loop->poll);
        delete loop;
        return nullptr;
    }
    loop->ctx = ctx;
    loop->index = index;
    loop->running = 1;
    loop->serving.ctx = ctx;
    loop->serving.client.sock = INVALID_SOCKET_HANDLE;
    // Without it (no memory) files are read each time.
    loop->kept_files = small_files_create();
    // Unlike any generation the listeners have: the first pass registers them.
    lock_acquire(&ctx->listener_lock);
    loop->generation = ctx->listener_generation - 1;
    lock_release(&ctx->listener_lock);
    // An ended loop in the place stays allocated (a late worker may still
    // look at it) until the context is freed.
    loop->previous = __atomic_load_n(&ctx->loops[index], __ATOMIC_ACQUIRE);
    __atomic_store_n(&ctx->loops[index], loop, __ATOMIC_RELEASE);
    return loop;
}

static int loop_thread(void *arg) {
    run_loop(static_cast<connection_loop *>(arg));
    return 0;
}

// The first loop starts the others the option asks for (again, in the place
// of one that retired), and tells those beyond the count to retire.
void manage_loops(websvr_context *ctx) {
    int wanted = loops_wanted(ctx);
    for (int i = 1; i < MAX_SERVING_LOOPS; i++) {
        connection_loop *loop = __atomic_load_n(&ctx->loops[i], __ATOMIC_ACQUIRE);
        bool running = loop != nullptr && __atomic_load_n(&loop->running, __ATOMIC_ACQUIRE);
        if (i < wanted && !running) {
            connection_loop *fresh = create_loop(ctx, i);
            if (fresh != nullptr && start_detached_thread(loop_thread, fresh) != 0) {
                __atomic_store_n(&fresh->running, 0, __ATOMIC_RELEASE);
            }
        }
    }
}

void run_connection_loop(websvr_context *ctx) {
    connection_loop *loop = create_loop(ctx, 0);
    if (loop != nullptr) run_loop(loop);
}

void wait_for_serving_loops(websvr_context *ctx) {
    for (;;) {
        bool any = false;
        for (connection_loop *&slot : ctx->loops) {
            connection_loop *loop = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
            if (loop != nullptr && __atomic_load_n(&loop->running, __ATOMIC_ACQUIRE)) any = true;
        }
        if (!any) return;
        wake_connection_loop(ctx);
        sleep_milliseconds(10);
    }
}

void free_connection_loop(websvr_context *ctx) {
    for (connection_loop *&slot : ctx->loops) {
        connection_loop *loop = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
        __atomic_store_n(&slot, static_cast<connection_loop *>(nullptr), __ATOMIC_RELEASE);
        while (loop != nullptr) {
            connection_loop *previous = loop->previous;
            poller_destroy(loop->poll);
            lock_destroy(&loop->returned_lock);
            delete loop;
            loop = previous;
        }
    }
}
