// ranges - HTTP Range requests (RFC 7233) answered as multipart/byteranges.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/files.h"
#include "platform/strings.h"
#include "webserver/websvr.h"

constexpr size_t HEAD_TEXT_SIZE = 64;

// The Date, Last-Modified and Etag texts of a file response.
struct file_head_texts {
    char date[HEAD_TEXT_SIZE];
    char last_modified[HEAD_TEXT_SIZE];
    char etag[HEAD_TEXT_SIZE];
};

void format_file_head_texts(websvr_connection *conn, const file_info *st, int64_t now,
                            file_head_texts *texts);

struct byte_range {
    uint64_t start;
    uint64_t end; // inclusive
};

enum range_scan {
    RANGE_NO_HYPHEN = -2,    // "5": a start without "-"
    RANGE_EMPTY_SUFFIX = -1, // "-" without a number
    RANGE_END = 0,           // nothing more in the list
    RANGE_FOUND = 1,
};

// Reads the next range of a "bytes=" list at *cursor for a file of size
// bytes; start and end come out ordered and the end clamped to the file.
int next_byte_range(const char **cursor, uint64_t size, byte_range *range);

// Answers the ranges listed after "bytes=" (206, or 500 for a malformed first
// range). Returns 0 without writing anything when the list names no range, so
// that the caller sends the whole file.
int send_byte_ranges(websvr_connection *conn, FILE *fp, const char *list, const file_info *st,
                     const vec *type, int64_t now);
