// threads - pthread mutexes, and conditions that remember one signal the way
// an auto-reset event does, built on a futex word.
#include "platform/threads.h"

#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>

// The pending-signal flag is itself the futex word: a signal sets it and
// wakes one sleeper only when somebody sleeps; a waiter takes it with one
// exchange and sleeps on the word while it reads 0.
struct cond_object {
    std::atomic<uint32_t> pending;
    std::atomic<uint32_t> waiters;
};

static void futex_wake_one(std::atomic<uint32_t> *word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}

// Sleeps while *word is 0, at most for the given time (null: no limit).
static void futex_wait_zero(std::atomic<uint32_t> *word, const timespec *relative) {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAIT_PRIVATE, 0, relative, nullptr,
            0);
}

int lock_init(lock *l) {
    pthread_mutex_t *m = static_cast<pthread_mutex_t *>(malloc(sizeof(pthread_mutex_t)));
    if (m == nullptr) return -1;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Error checking so that releasing a lock one does not own fails.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    int rc = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        free(m);
        errno = rc;
        return -1;
    }
    l->handle = m;
    return 0;
}

int lock_destroy(lock *l) {
    pthread_mutex_t *m = static_cast<pthread_mutex_t *>(l->handle);
    if (m == nullptr) return -1;
    int rc = pthread_mutex_destroy(m);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    free(m);
    l->handle = nullptr;
    return 0;
}

int lock_acquire(lock *l) {
    if (l->handle == nullptr) return -1;
    int rc = pthread_mutex_lock(static_cast<pthread_mutex_t *>(l->handle));
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

int lock_release(lock *l) {
    if (l->handle == nullptr) return -1;
    int rc = pthread_mutex_unlock(static_cast<pthread_mutex_t *>(l->handle));
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

int cond_init(cond *c) {
    cond_object *o = static_cast<cond_object *>(malloc(sizeof(cond_object)));
    if (o == nullptr) return -1;
    new (o) cond_object{{0}, {0}};
    c->handle = o;
    return 0;
}

int cond_destroy(cond *c) {
    cond_object *o = static_cast<cond_object *>(c->handle);
    if (o == nullptr) return -1;
    o->~cond_object();
    free(o);
    c->handle = nullptr;
    return 0;
}

int cond_signal(cond *c) {
    cond_object *o = static_cast<cond_object *>(c->handle);
    if (o == nullptr) return -1;
    // A flag already set stays one signal; nobody asleep, no system call.
    if (o->pending.exchange(1) == 0 && o->waiters.load() > 0) futex_wake_one(&o->pending);
    return 0;
}

int cond_wait(cond *c, lock *l) {
    return cond_timedwait(c, l, nullptr);
}

// Consumes the pending signal, waiting up to wait_ms (or for ever when
// unlimited). True when a signal was taken.
static bool take_signal(cond_object *o, bool unlimited, uint64_t wait_ms) {
    if (o->pending.exchange(0) == 1) return true;
    if (!unlimited && wait_ms == 0) return false;
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(wait_ms / 1000);
    until.tv_nsec += static_cast<long>(wait_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    // Counted before the flag is looked at again, so that a signal that finds
    // no sleeper has set the flag this waiter is about to read.
    o->waiters.fetch_add(1);
    bool taken = false;
    for (;;) {
        if (o->pending.exchange(0) == 1) {
            taken = true;
            break;
        }
        if (unlimited) {
            futex_wait_zero(&o->pending, nullptr);
            continue;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left{until.tv_sec - now.tv_sec, until.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_sec--;
            left.tv_nsec += 1000000000L;
        }
        if (left.tv_sec < 0) break;
        futex_wait_zero(&o->pending, &left);
    }
    o->waiters.fetch_sub(1);
    return taken;
}

int cond_timedwait(cond *c, lock *l, const deadline *d) {
    cond_object *o = static_cast<cond_object *>(c->handle);
    uint64_t wait_ms = 0;
    if (d != nullptr) {
        int64_t now = static_cast<int64_t>(time(nullptr));
        if (now <= d->seconds) wait_ms = static_cast<uint64_t>(d->seconds - now) * 1000u;
    }
    lock_release(l);
    bool taken = o != nullptr && take_signal(o, d == nullptr, wait_ms);
    lock_acquire(l);
    return taken ? 0 : -1;
}

struct thread_start {
    thread_function fn;
    void *argument;
};

static void *thread_trampoline(void *p) {
    thread_start start = *static_cast<thread_start *>(p);
    free(p);
    start.fn(start.argument);
    return nullptr;
}

int start_detached_thread(thread_function fn, void *argument) {
    thread_start *start = static_cast<thread_start *>(malloc(sizeof(thread_start)));
    if (start == nullptr) return -1;
    start->fn = fn;
    start->argument = argument;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The new thread inherits a mask that blocks every signal: a stop signal
    // then lands on the thread that waits for it, never in the middle of a
    // worker's socket wait (which it would end with EINTR).
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t id;
    int rc = pthread_create(&id, &attr, thread_trampoline, start);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        free(start);
        errno = rc;
        return -1;
    }
    return 0;
}

unsigned long current_thread_id() {
    return static_cast<unsigned long>(gettid());
}

void thread_yield() {
    sched_yield();
}

void sleep_milliseconds(unsigned milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
