// local_time - seconds since 1970 to and from the local calendar.
#pragma once

#include <cstdint>
#include <ctime>

// Fills out with the local calendar time of t (thread-safe); 0 or -1.
int local_time(int64_t t, std::tm *out);
// The local calendar time tm (normalised in place) as seconds since 1970;
// -1 when it cannot be represented.
int64_t local_time_to_seconds(std::tm *tm);
// Seconds since 1970 now.
int64_t wall_clock_seconds();
// Milliseconds from an arbitrary start, never going back when the clock is
// set: for deadlines.
int64_t monotonic_milliseconds();
inline int64_t monotonic_seconds() {
    return monotonic_milliseconds() / 1000;
}
