// hash_table - case-insensitive text keys with owned text values.
//
// Walk order (every walk, dump, save and expansion): buckets from index 0
// upwards, within a bucket newest entry first. Replacing a value keeps the
// entry's place; a key keeps the spelling it was first stored with.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int32_t HT_DEFAULT_BUCKETS = 193;
// Bytes of the formatting buffer of ht_set_format.
constexpr size_t HT_FORMAT_SIZE = 1024;
// Bytes of a line of a key=value file and of the expansion work buffer.
constexpr size_t HT_LINE_SIZE = 2048;

// Called with a value when the table drops it (also with nullptr values).
typedef void (*ht_release_fn)(void *value);

struct ht_entry {
    char *key;
    char *value; // owned by the table, or nullptr
    ht_entry *next;
};

struct hash_table {
    int32_t bucket_count;
    ht_entry **buckets;
    ht_release_fn release;
    int32_t entry_count;
    char *file_path; // heap text or nullptr; not freed by ht_destroy
};

// Caller-owned, zero-initialised to start a walk with ht_next.
struct ht_iterator {
    int32_t call_count; // 0: not started
    int32_t bucket_index;
    ht_entry *current;
};

// The bucket of key in a table of bucket_count buckets. The first character
// never enters the hash.
int32_t ht_bucket_index(const char *key, int32_t bucket_count);

// 0 buckets means HT_DEFAULT_BUCKETS; a release of nullptr means free_if_set.
// Returns nullptr when an allocation fails.
hash_table *ht_create(int32_t buckets, ht_release_fn release);
void ht_destroy(hash_table *table);
void ht_clear(hash_table *table);

// Setters. ht_set takes ownership of value.
void ht_set(hash_table *table, const char *key, char *value);
void ht_set_copy(hash_table *table, const char *key, const char *value);
void ht_set_format(hash_table *table, const char *key, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
void ht_set_long(hash_table *table, const char *key, int32_t number);
void ht_set_int64(hash_table *table, const char *key, int64_t number);
void ht_set_double(hash_table *table, const char *key, double number);
// The number is taken as signed 16-bit (70000 stores 4464).
void ht_set_short(hash_table *table, const char *key, int number);
// "key=value": split at the first '='; a text without '=' stores nothing.
void ht_set_pair(hash_table *table, const char *text);

// Getters.
char *ht_get(const hash_table *table, const char *key);
int ht_get_copy(const hash_table *table, const char *key, char *out, size_t size);
// Each byte widened with sign extension to a 16-bit character.
int ht_get_wide(const hash_table *table, const char *key, uint16_t *out, size_t count);
const char *ht_get_default(const hash_table *table, const char *key, const char *fallback);
int32_t ht_get_long(const hash_table *table, const char *key, int32_t fallback);
int64_t ht_get_int64(const hash_table *table, const char *key, int64_t fallback);
double ht_get_double(const hash_table *table, const char *key, double fallback);
int ht_get_bool(const hash_table *table, const char *key, int fallback);
int ht_lookup(const hash_table *table, const char *key, char **out);
int ht_has(const hash_table *table, const char *key);
int ht_has_text(const hash_table *table, const char *key);

void ht_delete(hash_table *table, const char *key);

// Walks. ht_walk stops at the first non-zero result and returns it.
// ht_walk_delete: negative stops (returned), positive deletes the entry,
// 0 keeps it; returns 1, or -1 when function is nullptr.
typedef int (*ht_walk_fn)(ht_entry *entry, void *user);
int ht_walk(hash_table *table, ht_walk_fn function, void *user);
int ht_walk_delete(hash_table *table, ht_walk_fn function, void *user);
// 1 with the next entry's key and value, 0 when every entry was visited.
int ht_next(const hash_table *table, ht_iterator *iterator, const char **key, char **value);
int32_t ht_count(const hash_table *table);

// Copies every entry of src into dst; 1 when a copy fails, else 0.
int ht_merge(hash_table *dst, const hash_table *src);
// ht_clear(dst), then ht_merge.
int ht_replace(hash_table *dst, const hash_table *src);

// "Key(%s) Data(%s)\n" per entry.
void ht_dump(const hash_table *table, FILE *stream);
// "##FIELD %s=%s\n" per entry.
void ht_dump_fields(const hash_table *table, FILE *stream);

// key=value files. A relative path is taken below GVHOME.
void ht_set_path(hash_table *table, const char *path);
const char *ht_get_path(const hash_table *table);
// 1 on success (also for no path), 0 when the file cannot be read.
int ht_load(hash_table *table);
// 1 on success, 0 for no path or when the file cannot be written.
int ht_save(hash_table *table);

// Replaces every "{other key}" placeholder in the value of key by that
// entry's value (placeholders matched ignoring case). 0 when key is absent.
int ht_expand(const char *key, hash_table *table);
