// http_date - dates as HTTP headers carry them (RFC 7231 IMF-fixdate, UTC).
#pragma once

#include <cstddef>
#include <cstdint>

// Each date text buffer holds this many bytes.
constexpr size_t DATE_TEXT_SIZE = 64;

// Seconds since 1970 of a date as clients send it in If-Modified-Since, read
// as UTC (the zone name, if any, is not looked at); out-of-range fields are
// carried over as a calendar does. An unreadable text means 31 December 1999
// 00:00:00 UTC. Safe for any NUL-terminated text.
int64_t parse_http_date(const char *text);
// "Sun, 06 Nov 1994 08:49:37 GMT" for t; empty when size is too small.
void format_http_date(char *buf, size_t size, int64_t t);
// format_http_date of the current second, kept per thread so that the text
// is made once a second at most.
void format_http_date_now(char *buf, size_t size);
// t in local time with a strftime format; empty when t cannot be converted.
void format_local_date(char *buf, size_t size, const char *fmt, int64_t t);
// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12; days and
// months out of range count on).
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);
