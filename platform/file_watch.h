// file_watch - being told when a file, or any name on the way to it,
// changes, so that what was learnt about it holds until then without
// looking again (inotify on Linux; Windows has none here: nothing is
// watched and callers keep looking).
#pragma once

#include "platform/files.h"

struct file_watch; // opaque: the backend's state

// Names on the way to a watched file, at most: deeper files are not watched.
constexpr int FILE_WATCH_MAX_DIRS = 32;

// What watches one file: a watch per directory on its way from the top
// (the root, or the working directory for a relative path), then one on the
// file itself. child_at[i] is where, in the path, the name watched in
// dirs[i] begins.
struct watched_path {
    int dirs[FILE_WATCH_MAX_DIRS];
    int child_at[FILE_WATCH_MAX_DIRS];
    int dir_count;
    int file;
};

// Null where the system watches nothing (or refuses the resources).
file_watch *file_watch_open();
void file_watch_close(file_watch *w);

// Starts watching path, the regular file of version v, and every directory
// on its way. 0 when watched, and nothing about it changed since v; -1 when
// it cannot be: a name on the way is a link, the file is another one now,
// its file system may change without telling (a network one), or the system
// refuses, or the path is not in its normal form (separators). Every watch
// taken is held once more until file_watch_release.
int file_watch_path(file_watch *w, const char *path, const file_version *v, watched_path *out);
void file_watch_release(file_watch *w, const watched_path *watched);

// What changed since the last call, without waiting: seen(arg, id, name)
// for each change, with name the entry changed within the watched directory
// id, or null when the watched thing itself changed (or is gone). 0 when
// nothing changed, 1 when something did, -1 when changes may have been
// missed (too many at once, or a file system mounted or unmounted):
// everything then counts as changed.
int file_watch_changes(file_watch *w, void (*seen)(void *arg, int id, const char *name),
                       void *arg);
