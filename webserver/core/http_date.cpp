// http_date - parsing and formatting of the dates the server reads and writes.
// HTTP dates are UTC and worked out by calendar arithmetic: no time zone, no
// locale, no library lock on the way.
#include "webserver/core/http_date.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/local_time.h"
#include "platform/strings.h"

// Converts between calendar dates and seconds since 1970 with integer arithmetic only.
// days_from_civil turns a date into a day count, and format_http_date runs the inverse steps to
// get a date back from seconds. parse_http_date tries several sscanf layouts. format_http_date_now
// caches its text per thread for each second, and format_local_date goes through local_time and
// strftime instead.
static const char *const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The list starts on Thursday because day 0 (1970-01-01) is a Thursday, so the weekday index is
// the day count modulo 7.
static const char *const day_names[7] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};

constexpr int64_t SECONDS_PER_DAY = 86400;

static int month_index(const char *name) {
    for (int i = 0; i < 12; i++)
        if (strcmp(name, month_names[i]) == 0) return i;
    return -1;
}

int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // Months out of 1-12 are carried into the year first.
    y += (m - 1) >= 0 ? (m - 1) / 12 : -((12 - m) / 12);
    m = ((m - 1) % 12 + 12) % 12 + 1;
    // Years are counted from March, so that a leap day falls at a year's end; January and February
    // belong to the year before.
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    // This is the day of the year counted from 1 March: March gives 0 and January gives 306.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For example, 1970-01-01 gives y 1969, era 4, yoe 369 and doe 135080, and 584388 + 135080 -
    // 719468 yields 0.
    return era * 146097 + doe - 719468 + (d - 1);
}

int64_t parse_http_date(const char *text) {
    // day/Mon/year, "day Mon year", the RFC 1123 form and day-Mon-year.
    static const char *const formats[] = {
        "%d/%3s/%d %d:%d:%d",
        "%d %3s %d %d:%d:%d",
        "%*3s, %d %3s %d %d:%d:%d",
        "%d-%3s-%d %d:%d:%d",
    };
    char month[4] = "";
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    bool scanned = false;
    for (const char *fmt : formats) {
        // A layout counts only when all six fields are read. "Sun, 06 Nov 1994 08:49:37 GMT" fails
        // the first two layouts and matches the third.
        if (sscanf(text, fmt, &day, month, &year, &hour, &minute, &second) == 6) {
            scanned = true;
            break;
        }
    }
    // The fields of a broken-down time: years since 1900, month 0-11.
    int64_t tm_year = 0, tm_mon = 0, tm_mday = 0, tm_hour = 0, tm_min = 0, tm_sec = 0;
    // With no scan or an unknown month, every field stays 0. Year 0 then becomes 2000, with month
    // January and day 0, which lands on 31 December 1999.
    int mon = scanned ? month_index(month) : -1;
    if (mon >= 0) {
        tm_mday = day;
        tm_mon = mon;
        tm_year = year;
        tm_hour = hour;
        tm_min = minute;
        tm_sec = second;
    }
    // Four-digit years lose 1900; two-digit years below 70 move to the 2000s (05 becomes 2005),
    // while 70 to 99 stay in the 1900s.
    if (tm_year > 1900)
        tm_year -= 1900;
    else if (tm_year < 70)
        tm_year += 100;
    return days_from_civil(tm_year + 1900, tm_mon + 1, 1) * SECONDS_PER_DAY +
           (tm_mday - 1) * SECONDS_PER_DAY + tm_hour * 3600 + tm_min * 60 + tm_sec;
}

void format_local_date(char *buf, size_t size, const char *fmt, int64_t t) {
    std::tm tm;
    if (size == 0) return;
    buf[0] = '\0';
    if (local_time(t, &tm) == 0 && strftime(buf, size, fmt, &tm) == 0) buf[0] = '\0';
}

void format_http_date(char *buf, size_t size, int64_t t) {
    if (size == 0) return;
    // Floors towards negative infinity: t = -1 gives day -1 and 86399 seconds, which is 31
    // December 1969 23:59:59.
    int64_t days = t / SECONDS_PER_DAY;
    int64_t secs = t % SECONDS_PER_DAY;
    if (secs < 0) {
        secs += SECONDS_PER_DAY;
        days--;
    }
    // Civil date of a day count (the inverse of days_from_civil).
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    // mp 0 to 9 are March to December, and 10 and 11 are January and February, which belong to the
    // following year.
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    int64_t y = yoe + era * 400 + (m <= 2);
    int weekday = static_cast<int>(((days % 7) + 7) % 7);
    int n = snprintf(buf, size, "%s, %02d %s %04" PRId64 " %02d:%02d:%02d GMT", day_names[weekday],
                     static_cast<int>(d), month_names[m - 1], y, static_cast<int>(secs / 3600),
                     static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    if (n < 0 || static_cast<size_t>(n) >= size) buf[0] = '\0';
}

void format_http_date_now(char *buf, size_t size) {
    static thread_local int64_t cached_second = -1;
    static thread_local char cached_text[DATE_TEXT_SIZE];
    int64_t now = wall_clock_seconds();
    // A new text is formatted only when the second changes; otherwise the thread's cached text is
    // copied out.
    if (now != cached_second) {
        format_http_date(cached_text, sizeof(cached_text), now);
        cached_second = now;
    }
    copy_bounded(buf, cached_text, size);
}
