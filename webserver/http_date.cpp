// http_date - parsing and formatting of the dates the server reads and writes.
#include "webserver/http_date.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/local_time.h"

// Each month's position in the array is its tm_mon value, with January at 0.
static const char *const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Matching is exact and case-sensitive, so "Nov" gives 10 and "nov" gives -1.
static int month_index(const char *name) {
    for (int i = 0; i < 12; i++)
        if (strcmp(name, month_names[i]) == 0) return i;
    return -1;
}

// The first format whose six conversions all succeed is used. For "Sun, 06 Nov 1994 08:49:37 GMT",
// the third format gives day 6, Nov, 1994 and 08:49:37. The zone name is ignored, so the time is
// read as local time.
int64_t parse_http_date(const char *text) {
    // day/Mon/year, "day Mon year", the RFC 1123 form and day-Mon-year.
    static const char *const formats[] = {
        "%d/%3s/%d %d:%d:%d",
        "%d %3s %d %d:%d:%d",
        "%*3s, %d %3s %d %d:%d:%d",
        "%d-%3s-%d %d:%d:%d",
    };
    std::tm tm;
    memset(&tm, 0, sizeof(tm));
    char month[4] = "";
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    bool scanned = false;
    for (const char *fmt : formats) {
        if (sscanf(text, fmt, &day, month, &year, &hour, &minute, &second) == 6) {
            scanned = true;
            break;
        }
    }
    // On failure, tm stays zeroed: day 0 and, below, year 100. These are the values behind the
    // header's 31 December 1999.
    int mon = scanned ? month_index(month) : -1;
    if (mon >= 0) {
        tm.tm_mday = day;
        tm.tm_mon = mon;
        tm.tm_year = year;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
    }
    // Four-digit years become years since 1900 (1994 becomes 94). Two-digit years under 70 are
    // taken as 20xx (5 becomes 105).
    if (tm.tm_year > 1900)
        tm.tm_year -= 1900;
    else if (tm.tm_year < 70)
        tm.tm_year += 100;

    std::tm now;
    // The current daylight-saving flag is used. If the clock cannot be read, the flag stays 0.
    if (local_time(wall_clock_seconds(), &now) == 0) tm.tm_isdst = now.tm_isdst;
    return local_time_to_seconds(&tm);
}

void format_local_date(char *buf, size_t size, const char *fmt, int64_t t) {
    std::tm tm;
    if (size == 0) return;
    buf[0] = '\0';
    // strftime answers 0 when the text does not fit, so the buffer is emptied again instead of
    // being left partly written.
    if (local_time(t, &tm) == 0 && strftime(buf, size, fmt, &tm) == 0) buf[0] = '\0';
}

void format_http_date(char *buf, size_t size, int64_t t) {
    format_local_date(buf, size, "%a, %d %b %Y %H:%M:%S %Z", t);
}
