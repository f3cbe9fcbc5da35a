// The worker queue on its own: an entry put while a worker's idle wait runs
// out is still taken by that worker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/threads.h"
#include "webserver/server/connection_loop.h"
#include "webserver/server/workers.h"

TEST(WorkerQueue, EntryPutAsTheIdleWaitEndsIsTaken) {
    websvr_context *ctx = static_cast<websvr_context *>(calloc(1, sizeof(websvr_context)));
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(lock_init(&ctx->thread_lock), 0);
    ASSERT_EQ(cond_init(&ctx->queue_not_empty), 0);
    ctx->idle_time = 1; // the wait ends within two seconds (whole-second deadlines)
    client_connection entry = {};
    // Holds the lock past the waiter's deadline and puts the entry without a
    // signal: the waiter's timed-out wait returns only after the put.
    std::thread putter([&] {
        sleep_milliseconds(50);
        lock_acquire(&ctx->thread_lock);
        sleep_milliseconds(2500);
        ctx->queue[ctx->queue_head % QUEUE_SIZE] = &entry;
        ctx->queue_head++;
        lock_release(&ctx->thread_lock);
    });
    client_connection *taken = nullptr;
    int result = queue_get(ctx, &taken);
    putter.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(taken, &entry);
    cond_destroy(&ctx->queue_not_empty);
    lock_destroy(&ctx->thread_lock);
    free(ctx);
}
