// Locks, conditions with one remembered signal, detached threads.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>

#include "platform/threads.h"

namespace {

// Each test gets a freshly initialised lock and condition, and it fails if destroying them
// afterwards does not return 0.
struct sync_fixture : testing::Test {
    lock l{};
    cond c{};
    void SetUp() override {
        ASSERT_EQ(0, lock_init(&l));
        ASSERT_EQ(0, cond_init(&c));
    }
    void TearDown() override {
        EXPECT_EQ(0, cond_destroy(&c));
        EXPECT_EQ(0, lock_destroy(&l));
    }
};

// Deadlines are absolute: seconds since the epoch from time(), with the second field set to 0.
deadline seconds_from_now(int64_t s) {
    return deadline{static_cast<int64_t>(time(nullptr)) + s, 0};
}

// After any wait the caller holds the lock: release works once, and a
// second release (not owner any more) fails.
void expect_lock_held(lock *l) {
    EXPECT_EQ(0, lock_release(l));
    EXPECT_EQ(-1, lock_release(l));
}

using CondSignal = sync_fixture;

// A signal sent while nobody waits is kept, so the next wait returns at once instead of blocking.
// This holds even for a timed wait whose deadline lies ten seconds in the past.
TEST_F(CondSignal, PendingSignalSatisfiesNextWaitAtOnce) {
    ASSERT_EQ(0, cond_signal(&c));
    ASSERT_EQ(0, lock_acquire(&l));
    EXPECT_EQ(0, cond_wait(&c, &l));
    expect_lock_held(&l);

    ASSERT_EQ(0, cond_signal(&c));
    ASSERT_EQ(0, lock_acquire(&l));
    deadline past{static_cast<int64_t>(time(nullptr)) - 10, 999999999};
    EXPECT_EQ(0, cond_timedwait(&c, &l, &past)) << "a pending signal beats a passed deadline";
    expect_lock_held(&l);
}

// Signals do not add up: two signals before any wait satisfy only one wait, and the next one times
// out with -1.
TEST_F(CondSignal, TwoSignalsLeaveOnlyOnePending) {
    ASSERT_EQ(0, cond_signal(&c));
    ASSERT_EQ(0, cond_signal(&c));
    deadline past{static_cast<int64_t>(time(nullptr)) - 1, 0};
    ASSERT_EQ(0, lock_acquire(&l));
    EXPECT_EQ(0, cond_timedwait(&c, &l, &past));
    EXPECT_EQ(-1, cond_timedwait(&c, &l, &past));
    expect_lock_held(&l);
}

// Deadline {0, 0} has long passed, so without a pending signal the wait must return -1 within
// about a second instead of blocking.
TEST_F(CondSignal, PassedDeadlineWithoutSignalTimesOutAtOnce) {
    deadline past{0, 0};
    ASSERT_EQ(0, lock_acquire(&l));
    time_t before = time(nullptr);
    EXPECT_EQ(-1, cond_timedwait(&c, &l, &past));
    EXPECT_LE(time(nullptr) - before, 1);
    expect_lock_held(&l);
}

// Waits roughly one second for a signal that never comes. The clock check only requires time not
// to read earlier than when the deadline was made.
TEST_F(CondSignal, FutureDeadlineRunsOutAndLockIsHeld) {
    ASSERT_EQ(0, lock_acquire(&l));
    deadline soon = seconds_from_now(1);
    EXPECT_EQ(-1, cond_timedwait(&c, &l, &soon));
    EXPECT_GE(static_cast<int64_t>(time(nullptr)), soon.seconds - 1);
    expect_lock_held(&l);
}

// This state is shared by the test and two waiter threads. The field woken is read and changed
// only while l is held.
struct waiters {
    lock l{};
    cond go{};
    cond woke{};
    int woken = 0;
};

// Waiters block on go and report on woke. Keeping two conditions apart stops the test's wakeup
// from being taken by the other waiter.
int wait_then_report(void *p) {
    waiters *w = static_cast<waiters *>(p);
    lock_acquire(&w->l);
    cond_wait(&w->go, &w->l);
    w->woken++;
    // Signalled before the release: once the test sees the count under the
    // lock, this thread no longer touches the condition it destroys.
    cond_signal(&w->woke);
    lock_release(&w->l);
    return 0;
}

// A signal with no waiter is remembered, so the 200 ms pause lets both threads block first.
// Otherwise one stored signal could be taken before the second thread arrives. Each round signals
// go once and expects exactly one more thread to report.
TEST(CondWake, EachSignalWakesExactlyOneWaiter) {
    waiters w;
    ASSERT_EQ(0, lock_init(&w.l));
    ASSERT_EQ(0, cond_init(&w.go));
    ASSERT_EQ(0, cond_init(&w.woke));
    ASSERT_EQ(0, start_detached_thread(wait_then_report, &w));
    ASSERT_EQ(0, start_detached_thread(wait_then_report, &w));
    sleep_milliseconds(200); // let both block on the condition

    for (int round = 1; round <= 2; round++) {
        ASSERT_EQ(0, cond_signal(&w.go));
        lock_acquire(&w.l);
        deadline limit = seconds_from_now(10);
        while (w.woken < round) {
            // The loop absorbs early wakeups, and a timeout breaks out so that the count check
            // fails instead of hanging.
            if (cond_timedwait(&w.woke, &w.l, &limit) != 0) break;
        }
        EXPECT_EQ(round, w.woken);
        lock_release(&w.l);
        sleep_milliseconds(200); // a second waiter woken by mistake would show now
        lock_acquire(&w.l);
        EXPECT_EQ(round, w.woken);
        lock_release(&w.l);
    }
    // Gives the last waiter time to finish its release before the lock is destroyed.
    sleep_milliseconds(50);
    cond_destroy(&w.woke);
    cond_destroy(&w.go);
    lock_destroy(&w.l);
}

// ran and id are atomics, so the test can read them after releasing the lock.
struct detached_run {
    std::atomic<int> ran{0};
    std::atomic<unsigned long> id{0};
    cond done{};
    lock l{};
};

int mark_ran(void *p) {
    detached_run *r = static_cast<detached_run *>(p);
    sleep_milliseconds(50);
    // The signal goes under the lock that the waiter takes back before it
    // destroys the condition.
    lock_acquire(&r->l);
    r->id = current_thread_id();
    r->ran = 1;
    cond_signal(&r->done);
    lock_release(&r->l);
    // The return value 7 is not observed anywhere: a detached thread has no handle to collect it.
    return 7;
}

TEST(DetachedThread, RunsWithoutAnyHandle) {
    detached_run r;
    ASSERT_EQ(0, lock_init(&r.l));
    ASSERT_EQ(0, cond_init(&r.done));
    // The thread needs the lock to signal, so it can only signal after the timed wait below has
    // released the lock.
    ASSERT_EQ(0, lock_acquire(&r.l));
    ASSERT_EQ(0, start_detached_thread(mark_ran, &r));
    deadline limit = seconds_from_now(10);
    EXPECT_EQ(0, cond_timedwait(&r.done, &r.l, &limit));
    lock_release(&r.l);
    EXPECT_EQ(1, r.ran.load());
    EXPECT_NE(0ul, r.id.load());
    // A nonzero id that differs from the test's own thread id shows that the function ran on a
    // separate thread.
    EXPECT_NE(current_thread_id(), r.id.load());
    cond_destroy(&r.done);
    lock_destroy(&r.l);
}

// Releasing a lock the caller does not hold returns -1, and releasing after an acquire returns 0.
TEST(Locks, ReleaseWithoutOwnershipFails) {
    lock l{};
    ASSERT_EQ(0, lock_init(&l));
    EXPECT_EQ(-1, lock_release(&l));
    EXPECT_EQ(0, lock_acquire(&l));
    EXPECT_EQ(0, lock_release(&l));
    EXPECT_EQ(0, lock_destroy(&l));
}

} // namespace
