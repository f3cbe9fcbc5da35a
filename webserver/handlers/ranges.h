// ranges - HTTP Range requests (RFC 7233): one range as a plain 206, several
// as multipart/byteranges.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "platform/strings.h"
#include "webserver/websvr.h"

constexpr size_t HEAD_TEXT_SIZE = 64;
// More ranges than this in one request get the whole file instead.
constexpr int MAX_BYTE_RANGES = 100;

// The Date, Last-Modified and Etag texts of a file response.
struct file_head_texts {
    char date[HEAD_TEXT_SIZE];
    char last_modified[HEAD_TEXT_SIZE];
    char etag[HEAD_TEXT_SIZE];
};

void format_file_head_texts(const file_info *st, file_head_texts *texts);

struct byte_range {
    uint64_t start;
    uint64_t end; // inclusive
};

enum range_scan {
    RANGE_NO_HYPHEN = -2,    // "5": a start without "-"
    RANGE_EMPTY_SUFFIX = -1, // "-" without a number
    RANGE_END = 0,           // nothing more in the list
    RANGE_FOUND = 1,         // start <= end < size
    RANGE_UNSATISFIABLE = 2, // well formed, but no byte of the file in it
};

// Reads the next range of a "bytes=" list at *cursor for a file of size
// bytes. An explicit reversed pair is swapped, the end clamped to the file; a
// suffix longer than the file means the whole file.
int next_byte_range(const char **cursor, uint64_t size, byte_range *range);

enum range_verdict {
    RANGES_NO_HYPHEN = RANGE_NO_HYPHEN,       // first range malformed: 500
    RANGES_EMPTY_SUFFIX = RANGE_EMPTY_SUFFIX, // first range malformed: 500
    RANGES_NONE = 0,                          // the list names no range: whole file
    RANGES_SATISFIABLE = 1,                   // set holds what to send
    RANGES_WHOLE_FILE = 2,                    // over 100 ranges, or more bytes than the file
    RANGES_UNSATISFIABLE = 3,                 // none satisfiable: 416
};

// The ranges to send, in the order asked, overlapping and adjacent ones
// merged. With RANGES_SATISFIABLE: 1 <= count <= MAX_BYTE_RANGES, every
// start <= end < size, no two ranges touch, and their lengths add up to at
// most size.
struct byte_range_set {
    int count;
    byte_range ranges[MAX_BYTE_RANGES];
};

// Reads a whole "bytes=" list (the text after "bytes="); safe for any
// NUL-terminated text and any size. A malformed range after a good one ends
// the list there.
int parse_byte_ranges(const char *list, uint64_t size, byte_range_set *set);

// Answers the ranges listed after "bytes=": 206 (one plain range, or a
// multipart body), 416, or 500 for a malformed first range. Returns 0 without
// writing anything when the whole file is to be sent instead.
int send_byte_ranges(websvr_connection *conn, file_descriptor fd, const char *list,
                     const file_info *st, const vec *type);
