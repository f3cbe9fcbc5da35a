// hash_file - key=value files of a hash table and placeholder expansion.
#include "support/hash_table.h"

#include "platform/files.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Resolves the table's path into file; 0 without a usable name. A relative
// path lives below GVHOME; without GVHOME it names no file.
int resolve_path(const hash_table *table, std::string *file) {
    const char *path = ht_get_path(table);
    // A null or empty table path names no file.
    if (path == nullptr || path[0] == '\0') return 0;
    // A path is used as it stands when it starts with a backslash or the platform separator, or
    // has a drive colon as its second character. For example, D:cfg.txt is taken as is, while
    // cfg.txt with GVHOME set to /g becomes /g/cfg.txt.
    if (path[0] == '\\' || path[0] == PLATFORM_SEPARATOR || path[1] == ':') {
        *file = path;
        return 1;
    }
    const char *home = getenv("GVHOME");
    if (home == nullptr) return 0;
    *file = std::string(home) + "/" + path;
    return 1;
}

// Besides trailing blanks, this also strips the newline that fgets leaves at the end of a line.
void trim_trailing_space(char *line) {
    size_t length = strlen(line);
    while (length > 0 && isspace((unsigned char)line[length - 1]))
        line[--length] = '\0';
}

// Case-insensitive search of needle in text from position start.
char *find_nocase(char *text, const char *needle, size_t needle_length) {
    // Returns a pointer into text at the first match. Matching stops at the text's terminator, so
    // a needle that runs past the end is never read beyond it.
    for (; *text != '\0'; text++) {
        size_t i = 0;
        while (i < needle_length && text[i] != '\0' &&
               tolower((unsigned char)text[i]) == tolower((unsigned char)needle[i]))
            i++;
        if (i == needle_length) return text;
    }
    return nullptr;
}

} // namespace

int ht_load(hash_table *table) {
    const char *path = ht_get_path(table);
    // A table with no path counts as loaded, with nothing read, whereas ht_save returns 0 for the
    // same table.
    if (path == nullptr || path[0] == '\0') return 1;
    std::string file;
    if (!resolve_path(table, &file)) return 0;
    FILE *stream = fopen(file.c_str(), "r");
    if (stream == nullptr) return 0;
    char line[HT_LINE_SIZE];
    while (fgets(line, sizeof line, stream) != nullptr) {
        size_t length = strlen(line);
        // A full buffer with no newline means the line was longer than HT_LINE_SIZE - 1 bytes. A
        // last line of exactly that length at end of file also lands here, and fgetc just meets
        // EOF.
        if (length == sizeof line - 1 && line[length - 1] != '\n') {
            // The rest of an overlong line is dropped rather than read as a
            // line of its own.
            int c;
            while ((c = fgetc(stream)) != EOF && c != '\n') {
            }
        }
        trim_trailing_space(line);
        char *equals = strchr(line, '=');
        // Lines are split at their first '=', so a=b=c gives key a and value b=c. Lines without
        // '=' are skipped. Nothing is trimmed around the '=', so "a = b" stores key "a " with
        // value " b".
        if (equals == nullptr) continue;
        *equals = '\0';
        // A key that appears twice keeps the value from its later line, since ht_set replaces the
        // earlier one.
        ht_set_copy(table, line, equals + 1);
    }
    fclose(stream);
    return 1;
}

int ht_save(hash_table *table) {
    std::string file;
    if (!resolve_path(table, &file)) return 0;
    FILE *stream = fopen(file.c_str(), "w");
    if (stream == nullptr) return 0;
    // ht_next needs a zeroed iterator to start at the first bucket.
    ht_iterator iterator = {};
    const char *key;
    char *value;
    while (ht_next(table, &iterator, &key, &value))
        fprintf(stream, "%s=%s\n", key, value != nullptr ? value : "");
    int failed = ferror(stream);
    // A write error seen by ferror, or a failing fclose, makes the save report 0 even though the
    // file was opened.
    if (fclose(stream) != 0 || failed) return 0;
    return 1;
}

int ht_expand(const char *key, hash_table *table) {
    char *original;
    // A missing key leaves the table unchanged and returns 0.
    if (!ht_lookup(table, key, &original)) return 0;
    char work[HT_LINE_SIZE];
    const size_t limit = sizeof work - 1;
    size_t length = 0;
    if (original != nullptr) {
        length = strlen(original);
        if (length > limit) length = limit;
        memcpy(work, original, length);
    }
    work[length] = '\0';

    ht_iterator iterator = {};
    const char *name;
    char *value;
    // Each entry's name becomes a placeholder, the expanded key included. Entries are taken in
    // bucket order, so text inserted for one entry can still be expanded by entries visited after
    // it, but not by those visited before.
    while (ht_next(table, &iterator, &name, &value)) {
        if (value == nullptr) continue;
        std::string placeholder = std::string("{") + name + "}";
        size_t value_length = strlen(value);
        // The search goes on after the inserted text, so a value that holds
        // its own placeholder cannot make it loop.
        size_t from = 0;
        char *found;
        while (from < length && (found = find_nocase(work + from, placeholder.c_str(),
                                                     placeholder.size())) != nullptr) {
            // For example, work "x{Name}y" (length 8) with value "ab": at is 1, tail is 8-1-6=1,
            // "y" moves to position 3, "ab" is copied to 1, length becomes 4 ("xaby"), and the
            // search goes on from 3.
            size_t at = (size_t)(found - work);
            size_t tail = length - at - placeholder.size();
            size_t inserted = value_length;
            // Both clamps keep the result within HT_LINE_SIZE - 1 bytes. The inserted value is cut
            // first, then whatever of the tail no longer fits.
            if (at + inserted > limit) inserted = limit - at;
            if (at + inserted + tail > limit) tail = limit - at - inserted;
            memmove(work + at + inserted, work + at + placeholder.size(), tail);
            memcpy(work + at, value, inserted);
            length = at + inserted + tail;
            work[length] = '\0';
            from = at + inserted;
        }
    }
    size_t size = length + 1;
    char *copy = (char *)malloc(size);
    if (copy == nullptr) return 0;
    memcpy(copy, work, size);
    // The table takes ownership of copy, and the old value is freed through the table's release
    // function.
    ht_set(table, key, copy);
    return 1;
}
