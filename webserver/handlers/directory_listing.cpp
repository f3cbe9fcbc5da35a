// directory_listing - a sortable HTML table of a directory's entries.
#include "webserver/handlers/directory_listing.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"
#include "platform/strings.h"
#include "webserver/core/format.h"
#include "webserver/core/html_escape.h"
#include "webserver/core/http_date.h"
#include "webserver/access/served_names.h"
#include "webserver/http/response.h"

// Room for one size text or one date text of a row.
constexpr size_t LISTING_TEXT_SIZE = 64;
constexpr size_t INITIAL_CAPACITY = 128; // doubled before the first allocation
// A 259-byte name or URI with every byte escaped as "&quot;".
constexpr size_t ESCAPED_SIZE = PATH_BUFFER_SIZE * 6;

// The head carries no Content-Length, so closing the connection marks the end of the page; %s
// takes the Date line.
static const char listing_head[] =
    "HTTP/1.1 200 OK\r\n%sConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";

// With no query string the order is "na": by name, ascending.
static const char *sort_spec(const websvr_connection *conn) {
    const char *q = conn->request_info.query_string;
    return q != nullptr ? q : "na";
}

// Every size text fits in its buffer, so plain snprintf serves.
void format_listing_size(const file_info *st, char *buf, size_t size) {
    // The thresholds are 1024 bytes, 1 MiB and 1 GiB, so 1536 gives "1.5k" and 5000000 gives
    // "4.8M".
    const uint64_t s = st->size;
    const double d = static_cast<double>(s);
    if (st->is_directory)
        snprintf(buf, size, "%s", "[DIRECTORY]");
    else if (s < 1024)
        snprintf(buf, size, "%" PRIu64, s);
    else if (s < 1048576)
        snprintf(buf, size, "%.1fk", d / 1024.0);
    else if (s < 1073741824)
        snprintf(buf, size, "%.1fM", d / 1048576.0);
    else
        snprintf(buf, size, "%.1fG", d / 1073741824.0);
}

// Brings strcmp's result to -1, 0 or 1 before the descending case negates it.
static int sign_of(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

int compare_listing_entries(const void *pa, const void *pb) {
    const listing_entry *a = static_cast<const listing_entry *>(pa);
    const listing_entry *b = static_cast<const listing_entry *>(pb);
    // Directories go first whatever the key or direction, since these returns come before the flip
    // for 'd'.
    if (a->st.is_directory && !b->st.is_directory) return -1;
    if (b->st.is_directory && !a->st.is_directory) return 1;

    // Every entry holds the same connection, so either one gives the spec. Its first byte is the
    // key (n, s or d) and a second byte of 'd' means descending, so "?sd" sorts by size, largest
    // first.
    const char *spec = sort_spec(a->conn);
    int result = 0;
    switch (spec[0]) {
    case 'n':
        result = sign_of(strcmp(a->file_name, b->file_name));
        break;
    case 's':
        result = a->st.size < b->st.size ? -1 : (a->st.size > b->st.size ? 1 : 0);
        break;
    case 'd':
        result = a->st.modification_time < b->st.modification_time
                     ? -1
                     : (a->st.modification_time > b->st.modification_time ? 1 : 0);
        break;
    // An unknown key, or an empty query string, leaves non-directories equal, in whatever order
    // qsort leaves them.
    default:
        return 0;
    }
    return spec[1] == 'd' ? -result : result;
}

void print_listing_row(const listing_entry *entry) {
    websvr_connection *conn = entry->conn;
    char size_text[LISTING_TEXT_SIZE], date_text[LISTING_TEXT_SIZE];
    format_listing_size(&entry->st, size_text, sizeof(size_text));
    format_local_date(date_text, sizeof(date_text), "%d-%b-%Y %H:%M", entry->st.modification_time);

    char uri[ESCAPED_SIZE], name[ESCAPED_SIZE];
    // The href is the escaped request URI with the escaped name appended; a directory gets its '/'
    // in the shown text only.
    html_escape(conn->request_info.uri, uri, sizeof(uri));
    html_escape(entry->file_name, name, sizeof(name));
    int n = websvr_printf(conn,
                          "<tr><td><a href=\"%s%s\">%s%s</a></td><td>&nbsp;%s</td>"
                          "<td>&nbsp;&nbsp;%s</td></tr>\n",
                          uri, name, name, entry->st.is_directory ? "/" : "", date_text, size_text);
    if (n > 0) conn->num_bytes_sent += static_cast<uint64_t>(n);
}

static void free_entries(listing_entry *entries, size_t count) {
    for (size_t i = 0; i < count; i++)
        free(entries[i].file_name);
    free(entries);
}

// Sends the head before any entry is read. Then it sends the table head with sort links, a parent
// row, the sorted rows and the closing tags. The status 200 is recorded only at the end.
void send_directory_listing(websvr_connection *conn, const char *dir_path) {
    websvr_request_info *info = &conn->request_info;
    dir_handle *dir = dir_open(dir_path);
    if (dir == nullptr) {
        send_http_error(conn, 500, "Cannot open directory", "Error: opendir(%s): %s", dir_path,
                        system_error_text(last_system_error()));
        return;
    }
    websvr_printf(conn, listing_head, date_line());

    const char *q = info->query_string;
    // The sort links offer the opposite of the current direction: after "?nd" they ask for "?na",
    // "?da" and "?sa", and with no query they ask for descending. q[0] is checked first so that an
    // empty query is not read past its end.
    const char direction = (q != nullptr && q[0] != '\0' && q[1] == 'd') ? 'a' : 'd';

    listing_entry *entries = nullptr;
    size_t count = 0, capacity = INITIAL_CAPACITY;
    dir_entry *de;
    while ((de = dir_read(dir)) != nullptr) {
        const char *name = de->d_name;
        // Names that are never served are not shown either.
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || is_withheld_entry(name)) continue;
        // An entry whose status cannot be read (vanished, path too long) is left out.
        char path[PATH_BUFFER_SIZE];
        file_info st;
        safe_snprintf(conn, path, sizeof(path), "%s%c%s", dir_path, PLATFORM_SEPARATOR, name);
        if (path[0] == '\0' || file_stat(path, &st) != 0) continue;
        // The first entry doubles 128 to 256 before anything is allocated; after that the array
        // doubles each time it is full.
        if (entries == nullptr || count == capacity) {
            capacity *= 2;
            listing_entry *grown =
                static_cast<listing_entry *>(realloc(entries, capacity * sizeof(listing_entry)));
            // Out of memory: the names gathered so far and the array are freed and the directory
            // is closed.
            if (grown == nullptr) {
                send_http_error(conn, 500, "Cannot open directory", "%s",
                                "Error: cannot allocate memory");
                dir_close(dir);
                free_entries(entries, count);
                return;
            }
            entries = grown;
        }
        char *copy = dup_string(name);
        // A name that cannot be copied is left out, and its slot is used by the next entry.
        if (copy == nullptr) continue;
        entries[count].conn = conn;
        entries[count].file_name = copy;
        entries[count].st = st;
        count++;
    }
    dir_close(dir);

    char uri[ESCAPED_SIZE];
    html_escape(info->uri, uri, sizeof(uri));
    int n = websvr_printf(
        conn,
        "<html><head><title>Index of %s</title><style>th {text-align: left;}</style></head>"
        "<body><h1>Index of %s</h1><pre><table cellpadding=\"0\"><tr><th><a href=\"?n%c\">Name"
        "</a></th><th><a href=\"?d%c\">Modified</a></th><th><a href=\"?s%c\">Size</a></th></tr>"
        "<tr><td colspan=\"3\"><hr></td></tr>",
        uri, uri, direction, direction, direction);
    if (n > 0) conn->num_bytes_sent += static_cast<uint64_t>(n);
    // The parent row links to the request URI with ".." appended.
    n = websvr_printf(conn,
                      "<tr><td><a href=\"%s%s\">%s</a></td><td>&nbsp;%s</td>"
                      "<td>&nbsp;&nbsp;%s</td></tr>\n",
                      uri, "..", "Parent directory", "-", "-");
    if (n > 0) conn->num_bytes_sent += static_cast<uint64_t>(n);

    // qsort is skipped when there are no entries, since the array may still be null then.
    if (count > 0) qsort(entries, count, sizeof(listing_entry), compare_listing_entries);
    for (size_t i = 0; i < count; i++)
        print_listing_row(&entries[i]);
    free_entries(entries, count);

    n = websvr_printf(conn, "%s", "</table></body></html>");
    if (n > 0) conn->num_bytes_sent += static_cast<uint64_t>(n);
    info->status_code = 200;
}
