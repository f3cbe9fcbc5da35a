// threads - mutex objects for locks, auto-reset events for conditions.
#include "platform/threads.h"

#include <windows.h>

#include <process.h>
#include <stdlib.h>
#include <time.h>

static HANDLE handle_of(void *h) {
    return static_cast<HANDLE>(h);
}

int lock_init(lock *l) {
    // A Win32 mutex that starts with no owner. The owning thread may acquire it again and must
    // release it once per acquire.
    HANDLE h = CreateMutexW(nullptr, FALSE, nullptr);
    if (h == nullptr) return -1;
    l->handle = h;
    return 0;
}

int lock_destroy(lock *l) {
    return CloseHandle(handle_of(l->handle)) ? 0 : -1;
}

int lock_acquire(lock *l) {
    // WAIT_ABANDONED (owner died holding it) is a failure too.
    return WaitForSingleObject(handle_of(l->handle), INFINITE) == WAIT_OBJECT_0 ? 0 : -1;
}

int lock_release(lock *l) {
    return ReleaseMutex(handle_of(l->handle)) ? 0 : -1;
}

int cond_init(cond *c) {
    // Auto-reset and initially unset, so SetEvent lets one waiter through and then resets. A
    // signal sent while nobody waits stays set for the next wait.
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (h == nullptr) return -1;
    c->handle = h;
    return 0;
}

int cond_destroy(cond *c) {
    return CloseHandle(handle_of(c->handle)) ? 0 : -1;
}

int cond_signal(cond *c) {
    return SetEvent(handle_of(c->handle)) ? 0 : -1;
}

int cond_wait(cond *c, lock *l) {
    return cond_timedwait(c, l, nullptr);
}

int cond_timedwait(cond *c, lock *l, const deadline *d) {
    DWORD wait_ms = INFINITE;
    if (d != nullptr) {
        int64_t now = static_cast<int64_t>(time(nullptr));
        // The deadline is in absolute time() seconds. One 5 seconds ahead gives 5000 ms, and one
        // already past gives 0, which just polls the event.
        uint64_t ms = now > d->seconds ? 0 : static_cast<uint64_t>(d->seconds - now) * 1000u;
        // A far deadline must not wrap into a short wait or into INFINITE.
        wait_ms = ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
    }
    // The mutex is released, the event awaited, and then the mutex reacquired without a time
    // limit. So the caller holds the lock again on return, whether signalled (0) or timed out
    // (-1).
    ReleaseMutex(handle_of(l->handle));
    DWORD status = WaitForSingleObject(handle_of(c->handle), wait_ms);
    WaitForSingleObject(handle_of(l->handle), INFINITE);
    return status == WAIT_OBJECT_0 ? 0 : -1;
}

struct thread_start {
    thread_function fn;
    void *argument;
};

static unsigned __stdcall thread_trampoline(void *p) {
    // The start block is copied and freed here, because start_detached_thread no longer frees it
    // once the thread has started.
    thread_start start = *static_cast<thread_start *>(p);
    free(p);
    return static_cast<unsigned>(start.fn(start.argument));
}

int start_detached_thread(thread_function fn, void *argument) {
    thread_start *start = static_cast<thread_start *>(malloc(sizeof(thread_start)));
    if (start == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    start->fn = fn;
    start->argument = argument;
    uintptr_t h = _beginthreadex(nullptr, 0, thread_trampoline, start, 0, nullptr);
    if (h == 0) {
        free(start);
        return -1;
    }
    // Closing the handle detaches the thread: it keeps running, and its exit code is never
    // collected.
    CloseHandle(reinterpret_cast<HANDLE>(h));
    return 0;
}

unsigned long current_thread_id() {
    return GetCurrentThreadId();
}

void thread_yield() {
    SwitchToThread();
}

void sleep_milliseconds(unsigned milliseconds) {
    Sleep(milliseconds);
}
