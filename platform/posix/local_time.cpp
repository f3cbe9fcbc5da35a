// local_time - POSIX: localtime_r and mktime.
#include "platform/local_time.h"

#include <time.h>

// localtime_r fills the caller's tm and returns null on failure, which becomes -1, so this is 0 on
// success.
int local_time(int64_t t, std::tm *out) {
    time_t tt = static_cast<time_t>(t);
    return localtime_r(&tt, out) ? 0 : -1;
}

int64_t local_time_to_seconds(std::tm *tm) {
    // mktime reads the fields as local time and may normalize them in place.
    return static_cast<int64_t>(mktime(tm));
}

int64_t wall_clock_seconds() {
    return static_cast<int64_t>(time(nullptr));
}

int64_t monotonic_milliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Example: 5 s and 2,500,000 ns give 5000 + 2 = 5002 ms; the sub-millisecond part is
    // truncated.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
