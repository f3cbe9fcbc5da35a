// small_files - the bytes of the small files a serving loop sends again and
// again, kept by that loop (one thread: no lock) and used only while the
// file is still the version they were read from.
#pragma once

#include <cstdint>

#include "platform/files.h"

// Files up to this size are kept, at most this many per loop.
constexpr uint64_t SMALL_FILE_MAX = 16 * 1024;
constexpr int SMALL_FILES_KEPT = 64;

struct small_files;

small_files *small_files_create();
void small_files_free(small_files *files);

// Looks at path as file_stat_open does, keeping small regular files: when
// the file's bytes are kept and it is still the version they came from,
// they are in *bytes (st->size of them) and no descriptor is opened (one
// look at the name, no open nor read). Otherwise the file is opened as
// file_stat_open opens it, and a small regular file's bytes are read for
// the next time (they are in *bytes as well; the descriptor stays open).
// files may be null: nothing is kept. *bytes lives until the next call
// with the same files. *password_file_absent (may be null) is set when the
// file's directory is known, by watch, to hold no password file.
int look_at_file(small_files *files, const char *path, file_info *st, file_descriptor *fd,
                 const char **bytes, bool *password_file_absent);

// What the loop owning files tells it: bytes came from a client. Before a
// watched file is used again, changes are asked for.
void small_files_bytes_read(small_files *files);
// Asks for changes now if bytes came since the last time: once for all the
// requests read in one pass, rather than once for each.
void small_files_catch_up(small_files *files);
