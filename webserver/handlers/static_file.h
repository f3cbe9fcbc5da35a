// static_file - regular files of the web root: type, conditional GET, body.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/files.h"
#include "platform/strings.h"
#include "webserver/websvr.h"

// Size of the copy buffer that streams a file to a connection.
constexpr size_t FILE_COPY_BUFFER_SIZE = 4096;

// The "mime_types" option first, then the built-in table, else "text/plain".
// The type is a slice: write it with "%.*s".
struct config;
void get_mime_type(const config *cfg, const char *path, vec *type);
// True when a cache's copy of the file is current: for GET and HEAD an
// If-None-Match naming its entity tag, else (without If-None-Match) an
// If-Modified-Since naming its time or a later moment.
bool is_not_modified(const websvr_connection *conn, const file_info *st);
// Whether an If-None-Match value names etag (given without quotes).
bool etag_list_matches(const char *list, const char *etag);
// The 304 answer for the file: Date, Last-Modified and Etag, no body.
void send_not_modified(websvr_connection *conn, const file_info *st);
// The whole response for a regular file: whole, or the ranges of "Range".
// The whole file comes from bytes when they are given (st->size of them);
// otherwise, and for ranges, the file is read from fd when that is open (it
// stays open), else opened.
void send_file(websvr_connection *conn, const char *path, const file_info *st,
               file_descriptor fd, const char *bytes);
// Head and body of a file response: the whole file (200) when content_range
// is empty, else the one range it names (206, the line ending in CRLF).
// The body comes from bytes (the whole file's) when given, else from fd.
void send_file_part(websvr_connection *conn, file_descriptor fd, const file_info *st,
                    const vec *type, uint64_t offset, uint64_t length, const char *content_range,
                    const char *bytes);
// Copies up to length bytes from the stream's position to the connection,
// stopping at the end of the file or at the first short write.
void send_file_data(websvr_connection *conn, FILE *fp, uint64_t length);
