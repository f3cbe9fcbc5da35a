// file_names - which name a path really opens: the stored spelling of each
// segment, and name comparison as the file system compares names.
#pragma once

#include <cstddef>

// True when the file system takes the two names (UTF-8, lengths in bytes) for
// one name: equal bytes where names are case-sensitive; on Windows equal
// under the file system's own case folding, non-ASCII letters included.
bool file_names_equal(const char *a, size_t a_len, const char *b, size_t b_len);

// Rewrites the segments of path (separators normalised, PATH_BUFFER_SIZE
// bytes) from offset from on to the names the file system stores for them:
// on Windows a short 8.3 name or another case becomes the long name as
// stored. A segment that does not exist, and all that follow it, stay as
// given. Returns 0, or -1 (path unchanged) when a segment could not name a
// file of its own (wildcard or control characters) or the stored names do
// not fit. Where every name has one spelling this only checks and returns 0.
int resolve_stored_names(char *path, size_t from);
