// directory_listing - the HTML index of a directory without an index file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files.h"
#include "webserver/websvr.h"

struct listing_entry {
    websvr_connection *conn; // its query string gives the sort order
    char *file_name;
    file_info st;
};

// Writes the whole listing page for dir_path, or a 500 error.
void send_directory_listing(websvr_connection *conn, const char *dir_path);
// Directories first, then by the key of the query string ("na" by default).
int compare_listing_entries(const void *a, const void *b);
void print_listing_row(const listing_entry *entry);
// "[DIRECTORY]", the byte count below 1024, else k, M or G with one decimal.
void format_listing_size(const file_info *st, char *buf, size_t size);
