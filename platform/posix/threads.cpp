// threads - pthread mutexes, and conditions that remember one signal the way
// an auto-reset event does.
#include "platform/threads.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

struct cond_object {
    pthread_mutex_t guard;
    pthread_cond_t wake;
    bool pending;
};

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
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Waits are measured as durations, so a clock step must not stretch them.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(&o->wake, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0) {
        free(o);
        errno = rc;
        return -1;
    }
    rc = pthread_mutex_init(&o->guard, nullptr);
    if (rc != 0) {
        pthread_cond_destroy(&o->wake);
        free(o);
        errno = rc;
        return -1;
    }
    o->pending = false;
    c->handle = o;
    return 0;
}

int cond_destroy(cond *c) {
    cond_object *o = static_cast<cond_object *>(c->handle);
    if (o == nullptr) return -1;
    pthread_cond_destroy(&o->wake);
    pthread_mutex_destroy(&o->guard);
    free(o);
    c->handle = nullptr;
    return 0;
}

int cond_signal(cond *c) {
    cond_object *o = static_cast<cond_object *>(c->handle);
    if (o == nullptr) return -1;
    pthread_mutex_lock(&o->guard);
    o->pending = true;
    pthread_mutex_unlock(&o->guard);
    // Woken after the unlock, so the waiter does not at once block on the
    // guard; the flag set under it keeps the wake from being lost.
    pthread_cond_signal(&o->wake);
    return 0;
}

int cond_wait(cond *c, lock *l) {
    return cond_timedwait(c, l, nullptr);
}

// Consumes the pending signal, waiting up to wait_ms (or for ever when
// unlimited). True when a signal was taken.
static bool take_signal(cond_object *o, bool unlimited, uint64_t wait_ms) {
    timespec until{};
    if (!unlimited) {
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += static_cast<time_t>(wait_ms / 1000);
        until.tv_nsec += static_cast<long>(wait_ms % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000L;
        }
    }
    pthread_mutex_lock(&o->guard);
    while (!o->pending) {
        if (unlimited) {
            pthread_cond_wait(&o->wake, &o->guard);
        } else {
            if (wait_ms == 0) break;
            if (pthread_cond_timedwait(&o->wake, &o->guard, &until) == ETIMEDOUT) break;
        }
    }
    bool taken = o->pending;
    o->pending = false;
    pthread_mutex_unlock(&o->guard);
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
    pthread_t id;
    int rc = pthread_create(&id, &attr, thread_trampoline, start);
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

void sleep_milliseconds(unsigned milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
