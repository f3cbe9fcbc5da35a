// interface_listing - finds the new network interface by comparing the
// interface listings taken before and after the installation.
#include "netdrv/netdrv.h"

#include <cctype>
#include <cstring>

static const size_t LINE_SIZE = 512;
static const size_t CANDIDATE_SIZE = 1024;
static const size_t NAME_SIZE = 512;
// Columns are separated by runs of spaces; the name is the last column.
static const char COLUMN_GAP[] = "  ";
static const int MAX_GAP_HITS = 61;

static void trim(char *text) {
    size_t start = 0;
    while (text[start] != '\0' && isspace(static_cast<unsigned char>(text[start])))
        start++;
    size_t end = strlen(text);
    while (end > start && isspace(static_cast<unsigned char>(text[end - 1])))
        end--;
    memmove(text, text + start, end - start);
    text[end - start] = '\0';
}

// Reads both listings in step; the first pair of lines that differ yields the
// after-file line in line. Lines longer than the buffer are compared in pieces.
// 1 when a pair differed, 0 when none did, -1 on a read error.
static int first_difference(FILE *before, FILE *after, char (&line)[LINE_SIZE]) {
    char before_line[LINE_SIZE];
    while (!feof(before) && !feof(after)) {
        memset(before_line, 0, sizeof before_line);
        memset(line, 0, sizeof line);
        // At the end of the before file the read leaves its line empty, so
        // that a new last line of the after file still differs.
        if (fgets(before_line, sizeof before_line, before) == nullptr && ferror(before)) return -1;
        if (fgets(line, sizeof line, after) == nullptr && ferror(after)) return -1;
        if (memcmp(before_line, line, sizeof line) != 0) return 1;
    }
    return 0;
}

int find_new_interface(netdrv_context *ctx, const char *before_path, const char *after_path) {
    FILE *out = ctx->host.out;
    if (before_path == nullptr || after_path == nullptr) {
        fputs("Can't open arguments!", out);
        return -1;
    }
    FILE *before = fopen(before_path, "r");
    if (before == nullptr) {
        fprintf(out, "Can't open %s", before_path);
        return -1;
    }
    FILE *after = fopen(after_path, "r");
    if (after == nullptr) {
        fclose(before);
        fprintf(out, "Can't open %s", after_path);
        return -1;
    }
    char line[LINE_SIZE];
    int found = first_difference(before, after, line);
    // A read error would otherwise spin on a file that never reaches its end,
    // or take the header of the after listing for the new interface.
    if (found < 0) fprintf(out, "Can't read %s", ferror(before) ? before_path : after_path);
    fclose(before);
    fclose(after);
    if (found != 1) return -1;

    char candidate[CANDIDATE_SIZE];
    snprintf(candidate, sizeof candidate, "%s", line);
    trim(candidate);
    const char *column = nullptr;
    const char *hit = strstr(candidate, COLUMN_GAP);
    for (int hits = 0; hit != nullptr && hits < MAX_GAP_HITS; hits++) {
        column = hit;
        hit = strstr(hit + 1, COLUMN_GAP);
    }
    if (column == nullptr) return -1;
    char name[NAME_SIZE];
    snprintf(name, sizeof name, "%s", column);
    trim(name);
    fprintf(out, "Device found(%s)", name);
    return rename_interface(ctx, name) == 0 ? 1 : -1;
}
