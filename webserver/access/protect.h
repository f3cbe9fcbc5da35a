// protect - which item of a "protect" list guards a request.
#pragma once

#include <cstddef>

#include "platform/strings.h"

struct config_list;

// What a request names: its URI (decoded, dot segments resolved; null when
// there is none, as for an included file) and the path it maps to with each
// segment as stored (map_uri_to_stored_path), with the root and aliases that
// mapping used.
struct protect_target {
    const char *uri;
    const char *path;
    const char *root;
    const config_list *aliases;
};

// True when the first key_len bytes of key cover text in whole segments, each
// compared as the file system compares names; '/' and '\\' both separate and
// runs of them count as one. A key ending in a separator covers everything below it; an empty key
// covers everything.
bool key_covers_segments(const char *key, size_t key_len, const char *text);

// True when the protect key (a URI prefix) guards the target: it covers the
// request's URI, or the file the key maps to covers the target's path, so that
// another spelling of the same file is guarded as well.
bool protect_key_covers(const char *key, size_t key_len, const protect_target *target);

// The password file of the first item of the parsed "protect" list that
// guards target: 1 with *file pointing into the list's text, or 0.
int find_protecting_item(const config_list *protect, const protect_target *target, vec *file);
