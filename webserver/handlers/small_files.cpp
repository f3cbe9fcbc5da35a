// small_files - see small_files.h.
//
// A version is the file's identity, size and two fine times. A file changed
// since its bytes were read shows another version, with one exception a
// file system's coarse clock leaves: a second change within the same tick.
// So bytes are kept only of a file whose times are over a second old when
// it is read; any later change then shows a later time.
#include "webserver/handlers/small_files.h"

#include <cstdlib>
#include <cstring>

#include "platform/local_time.h"
#include "platform/strings.h"

struct kept_file {
    uint32_t hash; // of the path; 0 with the slot empty
    char path[PATH_BUFFER_SIZE + 2];
    file_info st;
    char *bytes;
};

struct small_files {
    kept_file kept[SMALL_FILES_KEPT];
    int count;
    int next_out; // the slot a new file takes once all are used
};

small_files *small_files_create() {
    return static_cast<small_files *>(calloc(1, sizeof(small_files)));
}

void small_files_free(small_files *files) {
    if (files == nullptr) return;
    for (int i = 0; i < files->count; i++)
        free(files->kept[i].bytes);
    free(files);
}

// FNV-1a, never 0.
static uint32_t path_hash(const char *path) {
    uint32_t h = 2166136261u;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p; p++)
        h = (h ^ *p) * 16777619u;
    return h != 0 ? h : 1;
}

static kept_file *find_kept(small_files *files, const char *path, uint32_t hash) {
    for (int i = 0; i < files->count; i++) {
        kept_file *k = &files->kept[i];
        if (k->hash == hash && strcmp(k->path, path) == 0) return k;
    }
    return nullptr;
}

static bool same_version(const file_info *a, const file_info *b) {
    return a->size == b->size && a->is_directory == b->is_directory &&
           a->version.device == b->version.device && a->version.index == b->version.index &&
           a->version.written_ns == b->version.written_ns &&
           a->version.changed_ns == b->version.changed_ns;
}

static bool settled(const file_info *st) {
    const int64_t second = 1000000000;
    int64_t recent = (wall_clock_seconds() - 1) * second;
    return st->version.written_ns < recent && st->version.changed_ns < recent;
}

// The slot for path: its own (outdated) one, a free one, or the next in turn.
static kept_file *slot_for(small_files *files, const char *path, uint32_t hash) {
    kept_file *k = find_kept(files, path, hash);
    if (k != nullptr) return k;
    if (files->count < SMALL_FILES_KEPT) return &files->kept[files->count++];
    k = &files->kept[files->next_out];
    files->next_out = (files->next_out + 1) % SMALL_FILES_KEPT;
    return k;
}

// Reads the opened file's bytes into its slot; null when they cannot be
// had whole (the slot is then left empty).
static const char *keep(small_files *files, const char *path, uint32_t hash, const file_info *st,
                        file_descriptor fd) {
    if (strlen(path) >= sizeof(kept_file::path)) return nullptr;
    kept_file *k = slot_for(files, path, hash);
    k->hash = 0;
    char *bytes = static_cast<char *>(realloc(k->bytes, st->size > 0 ? st->size : 1));
    if (bytes == nullptr) return nullptr;
    k->bytes = bytes;
    uint64_t got = 0;
    while (got < st->size) {
        int64_t n = file_read_at(fd, bytes + got, st->size - got, static_cast<int64_t>(got));
        if (n <= 0) return nullptr;
        got += static_cast<uint64_t>(n);
    }
    copy_bounded(k->path, path, sizeof k->path);
    k->st = *st;
    k->hash = hash;
    return bytes;
}

int look_at_file(small_files *files, const char *path, file_info *st, file_descriptor *fd,
                 const char **bytes) {
    *bytes = nullptr;
    *fd = INVALID_FILE_DESCRIPTOR;
    if (files == nullptr) return file_stat_open(path, st, fd);
    const uint32_t hash = path_hash(path);
    const kept_file *known = find_kept(files, path, hash);
    if (known != nullptr) {
        if (file_stat(path, st) != 0) return -1;
        if (same_version(st, &known->st)) {
            *bytes = known->bytes;
            return 0;
        }
    }
    if (file_stat_open(path, st, fd) != 0) return -1;
    // Only what was opened, a regular file, is kept (a backend that looks
    // without opening keeps nothing): opening anything else could wait.
    if (*fd == INVALID_FILE_DESCRIPTOR || st->size > SMALL_FILE_MAX || !settled(st)) return 0;
    *bytes = keep(files, path, hash, st, *fd);
    return 0;
}
