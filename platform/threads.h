// threads - locks, conditions with one remembered signal, detached threads.
#pragma once

#include <cstdint>

// Opaque handles: the backend owns what they point at.
struct lock {
    void *handle;
};

// A condition carries one pending-signal flag: a signal sets it (setting it
// again changes nothing), a wait that finds it set clears it and returns at
// once. No lock is associated with it and there is no broadcast.
struct cond {
    void *handle;
};

// Absolute wall-clock time in whole seconds since 1970; nanoseconds ignored.
struct deadline {
    int64_t seconds;
    long nanoseconds;
};

// All return 0 on success and -1 on failure.
int lock_init(lock *l);
int lock_destroy(lock *l);
int lock_acquire(lock *l);
int lock_release(lock *l);

int cond_init(cond *c);
int cond_destroy(cond *c);
int cond_signal(cond *c);
int cond_wait(cond *c, lock *l);
// 0 when a signal was consumed, -1 when the time ran out or the wait failed;
// the lock is held again on every return. A null deadline waits for ever.
int cond_timedwait(cond *c, lock *l, const deadline *d);

typedef int (*thread_function)(void *argument);
// Starts fn(argument) on a new thread whose handle is released at once.
int start_detached_thread(thread_function fn, void *argument);

// The system's identifier of the calling thread.
unsigned long current_thread_id();

void sleep_milliseconds(unsigned milliseconds);
// Lets another thread that is ready to run on this processor go first; no
// wait when none is.
void thread_yield();
