// small_files - see small_files.h.
//
// A version is the file's identity, size and two fine times. A file changed
// since its bytes were read shows another version, with one exception a
// file system's coarse clock leaves: a second change within the same tick.
// So bytes are kept only of a file whose times are over a second old when
// it is read; any later change then shows a later time.
//
// Where the system tells of changes, a kept file is watched, with every
// directory on its way: until a change to any of them is told, the file is
// the version kept, and its directory still holds no password file if it
// held none, without looking at either by name. A change is told before the
// call that made it returns, so asking for changes after the last read from
// a client and before answering from a watched file answers every request
// with what was there when it was sent.
#include "webserver/handlers/small_files.h"

#include <cstdlib>
#include <cstring>

#include "platform/file_watch.h"
#include "platform/local_time.h"
#include "platform/strings.h"
#include "webserver/access/served_names.h"
#include "webserver/core/format.h"

struct kept_file {
    uint32_t hash; // of the path; 0 with the slot empty
    char path[PATH_BUFFER_SIZE + 2];
    file_info st;
    char *bytes;
    // Watched: the version kept until a change is told, and whether the
    // directory held a password file once the watches were in place.
    bool watched;
    bool password_file_absent;
    watched_path watches;
};

struct small_files {
    kept_file kept[SMALL_FILES_KEPT];
    int count;
    int next_out; // the slot a new file takes once all are used
    file_watch *watch; // null: every use looks at the file by name
    int watched;       // files kept watched
    // Bytes came from a client since changes were last asked for.
    bool read_since_asked;
};

small_files *small_files_create() {
    small_files *files = static_cast<small_files *>(calloc(1, sizeof(small_files)));
    if (files != nullptr) files->watch = file_watch_open();
    return files;
}

static void unwatch(small_files *files, kept_file *k) {
    if (!k->watched) return;
    file_watch_release(files->watch, &k->watches);
    k->watched = false;
    files->watched--;
}

void small_files_free(small_files *files) {
    if (files == nullptr) return;
    for (int i = 0; i < files->count; i++) {
        unwatch(files, &files->kept[i]);
        free(files->kept[i].bytes);
    }
    file_watch_close(files->watch);
    free(files);
}

void small_files_bytes_read(small_files *files) {
    if (files != nullptr) files->read_since_asked = true;
}

// The name in a kept path that begins at `at` (up to the next separator).
static bool names_child(const char *path, int at, const char *name) {
    size_t n = strlen(name);
    return strncmp(path + at, name, n) == 0 && (path[at + n] == '/' || path[at + n] == '\0');
}

// A change told by the watch with this id, to name (null: to the watched
// thing itself), ends what every file it may touch knew.
static void changed(void *arg, int id, const char *name) {
    small_files *files = static_cast<small_files *>(arg);
    for (int i = 0; i < files->count; i++) {
        kept_file *k = &files->kept[i];
        if (!k->watched) continue;
        bool touched = id == k->watches.file;
        for (int d = 0; d < k->watches.dir_count && !touched; d++) {
            if (k->watches.dirs[d] != id) continue;
            touched = name == nullptr || names_child(k->path, k->watches.child_at[d], name) ||
                      (d == k->watches.dir_count - 1 && is_password_file_path(name));
        }
        if (touched) unwatch(files, k);
    }
}

void small_files_catch_up(small_files *files) {
    if (files == nullptr || !files->read_since_asked) return;
    files->read_since_asked = false;
    if (files->watched == 0) return;
    if (file_watch_changes(files->watch, changed, files) < 0) {
        for (int i = 0; i < files->count; i++)
            unwatch(files, &files->kept[i]);
    }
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
    unwatch(files, k);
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

// Watches a kept file (its bytes in hand, of version st) and then learns
// whether its directory holds a password file.
static void start_watching(small_files *files, kept_file *k, const char *path) {
    if (files->watch == nullptr || k->watched) return;
    if (file_watch_path(files->watch, path, &k->st.version, &k->watches) != 0) return;
    k->watched = true;
    files->watched++;
    char name[PATH_BUFFER_SIZE];
    const char *sep = strrchr(path, '/');
    text_builder t = text_in(name, sizeof name);
    append_bytes(&t, path, sep != nullptr ? static_cast<size_t>(sep - path) + 1 : 0);
    append_text(&t, PASSWORDS_FILE_NAME);
    int present = 1;
    if (!t.overflowed) {
        FILE *fp = file_open_if_present(name, &present);
        if (fp != nullptr) fclose(fp);
    }
    k->password_file_absent = present == 0;
}

int look_at_file(small_files *files, const char *path, file_info *st, file_descriptor *fd,
                 const char **bytes, bool *password_file_absent) {
    *bytes = nullptr;
    *fd = INVALID_FILE_DESCRIPTOR;
    if (password_file_absent != nullptr) *password_file_absent = false;
    if (files == nullptr) return file_stat_open(path, st, fd);
    const uint32_t hash = path_hash(path);
    kept_file *known = find_kept(files, path, hash);
    if (known != nullptr) {
        small_files_catch_up(files);
        if (known->watched) {
            *st = known->st;
            *bytes = known->bytes;
            if (password_file_absent != nullptr)
                *password_file_absent = known->password_file_absent;
            return 0;
        }
        if (file_stat(path, st) != 0) return -1;
        if (same_version(st, &known->st)) {
            start_watching(files, known, path);
            *bytes = known->bytes;
            return 0;
        }
    }
    if (file_stat_open(path, st, fd) != 0) return -1;
    // Only what was opened, a regular file, is kept (a backend that looks
    // without opening keeps nothing): opening anything else could wait.
    if (*fd == INVALID_FILE_DESCRIPTOR || st->size > SMALL_FILE_MAX || !settled(st)) return 0;
    *bytes = keep(files, path, hash, st, *fd);
    if (*bytes != nullptr) start_watching(files, find_kept(files, path, hash), path);
    return 0;
}
