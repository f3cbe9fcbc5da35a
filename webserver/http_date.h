// http_date - dates as HTTP headers and listings show them, in local time.
#pragma once

#include <cstddef>
#include <cstdint>

// Each date text buffer holds this many bytes.
constexpr size_t DATE_TEXT_SIZE = 64;

// Seconds since 1970 of a date as clients send it in If-Modified-Since; an
// unreadable text means 31 December 1999 00:00:00 local time.
int64_t parse_http_date(const char *text);
// "%a, %d %b %Y %H:%M:%S %Z" of t in local time.
void format_http_date(char *buf, size_t size, int64_t t);
// t in local time with a strftime format; empty when t cannot be converted.
void format_local_date(char *buf, size_t size, const char *fmt, int64_t t);
