// uri_mapping - request URIs to file paths below the document root or an
// alias directory, and URI prefixes matched on segment boundaries.
#pragma once

#include <cstddef>

// True when the first key_len bytes of key cover whole segments of uri: "/a"
// covers "/a" and "/a/x" but not "/a-x"; a key ending in '/' covers what
// follows it. With ignore_case, letters match in either case.
bool uri_prefix_matches(const char *uri, const char *key, size_t key_len, bool ignore_case);

// True when path lies in the directory dir or below it: dir (trailing
// separators aside) is a prefix of path ending at a separator, and no "." or
// ".." segment follows. Both use the platform's separators.
bool path_is_inside(const char *path, const char *dir);

// Maps a decoded URI whose dot segments are resolved (remove_double_dots) to a
// file path: the directory of the first "aliases" item whose key covers the
// URI, else root, followed by the rest of the URI, separators normalised.
// path holds PATH_BUFFER_SIZE bytes. Returns 1, or 0 with path empty when the
// path does not fit, when it would leave the directory it was mapped into, or
// where file names ignore case, when a segment ends in a dot or a blank or
// holds ':' (other spellings of a name, or a stream of it).
struct config_list;
int map_uri_to_path(const char *root, const config_list *aliases, const char *uri, char *path);

// map_uri_to_path, then each segment below the directory it was mapped into
// spelled as the file system stores it (resolve_stored_names), so that rules
// looking at the path see the name that will be opened. 0 (path empty) also
// when a segment could not name a file of its own.
int map_uri_to_stored_path(const char *root, const config_list *aliases, const char *uri,
                           char *path);

// The file a bare include names: name taken relative to the directory of page,
// kept inside the directory page lies in (root, else the first alias
// directory that holds it). "." and ".." segments are worked out and may not
// climb above that directory; segments below it are spelled as stored. 1, or
// 0 with path empty.
int map_name_beside_page(const char *root, const config_list *aliases, const char *page,
                         const char *name, char *path);
