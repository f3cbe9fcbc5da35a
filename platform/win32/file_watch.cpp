// file_watch, Windows: nothing is watched, so callers keep looking at
// files by name.
#include "platform/file_watch.h"

file_watch *file_watch_open() { return nullptr; }

void file_watch_close(file_watch *) {}

int file_watch_path(file_watch *, const char *, const file_version *, watched_path *) {
    return -1;
}

void file_watch_release(file_watch *, const watched_path *) {}

int file_watch_changes(file_watch *, void (*)(void *, int, const char *), void *) { return 0; }
