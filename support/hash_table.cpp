// hash_table - case-insensitive text keys with owned text values.
#include "support/hash_table.h"

#include "support/memory.h"

#include <cctype>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// The unsigned char cast keeps bytes above 127 from reaching tolower as negative numbers.
int lower(char c) {
    return tolower((unsigned char)c);
}

// Compares case-insensitively, so "Abc" and "aBC" match. It returns 1 only when both texts end at
// the same place, because the loop stops at the first pair of characters that differ.
int same_key(const char *a, const char *b) {
    for (; lower(*a) == lower(*b); a++, b++)
        if (*a == '\0') return 1;
    return 0;
}

// Null in gives null out; an allocation failure also gives null.
char *copy_text(const char *text) {
    if (text == nullptr) return nullptr;
    size_t size = strlen(text) + 1;
    char *copy = (char *)malloc(size);
    if (copy != nullptr) memcpy(copy, text, size);
    return copy;
}

// Returns null for a null table or key, or a table without buckets, so the getters built on it
// fall back to their defaults instead of failing.
ht_entry *find_entry(const hash_table *table, const char *key) {
    if (table == nullptr || key == nullptr || table->buckets == nullptr || table->bucket_count <= 0)
        return nullptr;
    ht_entry *entry = table->buckets[ht_bucket_index(key, table->bucket_count)];
    for (; entry != nullptr; entry = entry->next)
        if (same_key(entry->key, key)) return entry;
    return nullptr;
}

// Called for every value, null ones included, in ht_set and ht_clear; ht_delete and ht_walk_delete
// call it only for non-null values.
void release_value(const hash_table *table, char *value) {
    if (table->release != nullptr) table->release(value);
}

} // namespace

int32_t ht_bucket_index(const char *key, int32_t bucket_count) {
    // Unsigned arithmetic gives the two's complement wrap of a 32-bit int.
    uint32_t h = 0;
    size_t length = strlen(key);
    // Each character is lowered before it is mixed in, so keys that same_key calls equal always
    // land in the same bucket.
    for (size_t i = 0; i < length; i++)
        h = (h + (uint32_t)lower(key[i + 1])) * 17u + 11u;
    // The cast to int32_t can make h negative, and % keeps that sign, so negating gives an index
    // from 0 to bucket_count - 1. bucket_count must be positive.
    int32_t remainder = (int32_t)h % bucket_count;
    return remainder < 0 ? -remainder : remainder;
}

hash_table *ht_create(int32_t buckets, ht_release_fn release) {
    // A zero or negative bucket count falls back to HT_DEFAULT_BUCKETS.
    if (buckets <= 0) buckets = HT_DEFAULT_BUCKETS;
    hash_table *table = (hash_table *)calloc(1, sizeof(hash_table));
    if (table == nullptr) return nullptr;
    table->buckets = (ht_entry **)calloc((size_t)buckets, sizeof(ht_entry *));
    if (table->buckets == nullptr) {
        free(table);
        return nullptr;
    }
    table->bucket_count = buckets;
    // Without a release function, values are released with free_if_set.
    table->release = release != nullptr ? release : free_if_set;
    return table;
}

// Frees every entry but keeps the bucket array and the path, so the table can be filled again.
void ht_clear(hash_table *table) {
    if (table == nullptr || table->buckets == nullptr) return;
    for (int32_t i = 0; i < table->bucket_count; i++) {
        ht_entry *entry = table->buckets[i];
        while (entry != nullptr) {
            ht_entry *next = entry->next;
            release_value(table, entry->value);
            free(entry->key);
            free(entry);
            entry = next;
        }
        table->buckets[i] = nullptr;
    }
    table->entry_count = 0;
}

void ht_destroy(hash_table *table) {
    if (table == nullptr) return;
    // The entries are cleared first, because ht_clear still needs the bucket array that is freed
    // next.
    ht_clear(table);
    free(table->buckets);
    // The table owns its copy of the path (ht_set_path); keeping it would leak.
    free(table->file_path);
    free(table);
}

// The table takes ownership of value. When the table or key is null, or the entry allocation
// fails, the value is not taken and stays the caller's to free.
void ht_set(hash_table *table, const char *key, char *value) {
    if (table == nullptr) {
        fputs("Failed to set value, HT is NULL\n", stderr);
        return;
    }
    if (key == nullptr) {
        fputs("Empty NULL Key value\n", stderr);
        return;
    }
    int32_t index = ht_bucket_index(key, table->bucket_count);
    for (ht_entry *entry = table->buckets[index]; entry != nullptr; entry = entry->next) {
        // For an existing key only the value changes, and the stored key keeps its first spelling.
        // Setting NAME after name still lists the key as name.
        if (same_key(entry->key, key)) {
            release_value(table, entry->value);
            entry->value = value;
            return;
        }
    }
    ht_entry *entry = (ht_entry *)calloc(1, sizeof(ht_entry));
    if (entry == nullptr) return;
    // The key is always copied, while the value pointer is stored as given. New entries go to the
    // head of their bucket's list.
    entry->key = copy_text(key);
    entry->value = value;
    entry->next = table->buckets[index];
    table->buckets[index] = entry;
    table->entry_count++;
}

void ht_set_copy(hash_table *table, const char *key, const char *value) {
    ht_set(table, key, copy_text(value));
}

// The formatted text is capped at HT_FORMAT_SIZE - 1 bytes. An empty result or a formatting error
// stores a null value, not an empty text.
void ht_set_format(hash_table *table, const char *key, const char *format, ...) {
    char text[HT_FORMAT_SIZE];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0) text[0] = '\0';
    ht_set(table, key, text[0] != '\0' ? copy_text(text) : nullptr);
}

void ht_set_long(hash_table *table, const char *key, int32_t number) {
    ht_set_format(table, key, "%ld", (long)number);
}

void ht_set_int64(hash_table *table, const char *key, int64_t number) {
    ht_set_format(table, key, "%" PRId64, number);
}

// With four decimals, 2.5 is stored as "2.5000".
void ht_set_double(hash_table *table, const char *key, double number) {
    ht_set_format(table, key, "%3.4f", number);
}

void ht_set_short(hash_table *table, const char *key, int number) {
    // The number is cut to 16 bits first, so 70000 is stored as "4464".
    ht_set_format(table, key, "%d", (int)(int16_t)number);
}

// The text is copied because the split writes into it. "a=b=c" sets key a to "b=c", and a text
// without '=' sets nothing.
void ht_set_pair(hash_table *table, const char *text) {
    if (text == nullptr) return;
    char *copy = copy_text(text);
    if (copy == nullptr) return;
    char *equals = strchr(copy, '=');
    if (equals != nullptr) {
        *equals = '\0';
        ht_set_copy(table, copy, equals + 1);
    }
    free(copy);
}

// The pointer returned still belongs to the table and is released once the key is replaced,
// deleted or cleared.
char *ht_get(const hash_table *table, const char *key) {
    ht_entry *entry = find_entry(table, key);
    return entry != nullptr ? entry->value : nullptr;
}

// With size 0 it only reports whether the key exists, writing nothing. Otherwise the value is cut
// to size - 1 bytes, so "hello" with size 4 gives "hel". A present null value gives "" and 1.
int ht_get_copy(const hash_table *table, const char *key, char *out, size_t size) {
    ht_entry *entry = find_entry(table, key);
    if (size == 0) return entry != nullptr;
    out[0] = '\0';
    if (entry == nullptr) return 0;
    if (entry->value != nullptr) {
        size_t length = strlen(entry->value);
        if (length > size - 1) length = size - 1;
        memcpy(out, entry->value, length);
        out[length] = '\0';
    }
    return 1;
}

// Each byte is sign-extended, so the byte 0xE9 becomes 0xFFE9. Like ht_get_copy, count 0 only
// reports presence.
int ht_get_wide(const hash_table *table, const char *key, uint16_t *out, size_t count) {
    ht_entry *entry = find_entry(table, key);
    if (count == 0) return entry != nullptr;
    out[0] = 0;
    if (entry == nullptr) return 0;
    size_t i = 0;
    if (entry->value != nullptr)
        for (; i < count - 1 && entry->value[i] != '\0'; i++)
            out[i] = (uint16_t)(int16_t)(signed char)entry->value[i];
    out[i] = 0;
    return 1;
}

const char *ht_get_default(const hash_table *table, const char *key, const char *fallback) {
    const char *value = ht_get(table, key);
    return value != nullptr ? value : fallback;
}

// Non-numeric text parses as 0. Out-of-range numbers saturate, so "3000000000" gives INT32_MAX.
int32_t ht_get_long(const hash_table *table, const char *key, int32_t fallback) {
    const char *value = ht_get(table, key);
    if (value == nullptr) return fallback;
    // A 32-bit long saturates on overflow.
    long long number = strtoll(value, nullptr, 10);
    if (number > INT32_MAX) return INT32_MAX;
    if (number < INT32_MIN) return INT32_MIN;
    return (int32_t)number;
}

int64_t ht_get_int64(const hash_table *table, const char *key, int64_t fallback) {
    const char *value = ht_get(table, key);
    return value != nullptr ? (int64_t)strtoll(value, nullptr, 10) : fallback;
}

double ht_get_double(const hash_table *table, const char *key, double fallback) {
    const char *value = ht_get(table, key);
    return value != nullptr ? strtod(value, nullptr) : fallback;
}

// A missing or empty value gives fallback. Any nonzero number gives 1; otherwise yes, on and
// enabled in any case give 1, and everything else gives 0.
int ht_get_bool(const hash_table *table, const char *key, int fallback) {
    const char *value = ht_get(table, key);
    if (value == nullptr || value[0] == '\0') return fallback;
    if (strtol(value, nullptr, 10) != 0) return 1;
    return same_key(value, "yes") || same_key(value, "on") || same_key(value, "enabled");
}

// Unlike ht_get, this tells a missing key (0) apart from a key stored with a null value (1 with
// *out null).
int ht_lookup(const hash_table *table, const char *key, char **out) {
    ht_entry *entry = find_entry(table, key);
    *out = entry != nullptr ? entry->value : nullptr;
    return entry != nullptr;
}

int ht_has(const hash_table *table, const char *key) {
    return find_entry(table, key) != nullptr;
}

// A value of only white space counts as having no text.
int ht_has_text(const hash_table *table, const char *key) {
    const char *value = ht_get(table, key);
    if (value == nullptr) return 0;
    for (; *value != '\0'; value++)
        if (!isspace((unsigned char)*value)) return 1;
    return 0;
}

void ht_delete(hash_table *table, const char *key) {
    if (table == nullptr || key == nullptr || table->buckets == nullptr) return;
    // Walking a pointer to each link lets the match be unlinked the same way whether it is the
    // bucket head or further down the list.
    ht_entry **link = &table->buckets[ht_bucket_index(key, table->bucket_count)];
    for (; *link != nullptr; link = &(*link)->next) {
        ht_entry *entry = *link;
        if (same_key(entry->key, key)) {
            *link = entry->next;
            table->entry_count--;
            free(entry->key);
            if (entry->value != nullptr) release_value(table, entry->value);
            free(entry);
            return;
        }
    }
}

// next is read before the callback runs, so the walk does not touch the entry again after the
// callback returns. The first nonzero callback result stops the walk and is returned.
int ht_walk(hash_table *table, ht_walk_fn function, void *user) {
    if (table == nullptr || function == nullptr || table->buckets == nullptr) return 0;
    for (int32_t i = 0; i < table->bucket_count; i++) {
        for (ht_entry *entry = table->buckets[i]; entry != nullptr;) {
            ht_entry *next = entry->next;
            int result = function(entry, user);
            if (result != 0) return result;
            entry = next;
        }
    }
    return 0;
}

// A callback result below 0 stops the walk and is returned. A result of 0 keeps the entry, and any
// positive result deletes it. After a deletion link still points at the same slot, so the entry
// that followed is examined next.
int ht_walk_delete(hash_table *table, ht_walk_fn function, void *user) {
    if (function == nullptr) return -1;
    if (table == nullptr || table->buckets == nullptr) return 1;
    for (int32_t i = 0; i < table->bucket_count; i++) {
        ht_entry **link = &table->buckets[i];
        while (*link != nullptr) {
            ht_entry *entry = *link;
            int result = function(entry, user);
            if (result < 0) return result;
            if (result == 0) {
                link = &entry->next;
                continue;
            }
            *link = entry->next;
            table->entry_count--;
            free(entry->key);
            if (entry->value != nullptr) release_value(table, entry->value);
            free(entry);
        }
    }
    return 1;
}

// The iterator must be zeroed before the first call. Between calls the entry it last returned must
// stay in the table, because the next call resumes from that entry's next link.
int ht_next(const hash_table *table, ht_iterator *iterator, const char **key, char **value) {
    if (table == nullptr || table->buckets == nullptr) return 0;
    if (iterator->call_count == 0) {
        iterator->bucket_index = -1;
        iterator->current = nullptr;
    }
    iterator->call_count++;
    ht_entry *entry = iterator->current != nullptr ? iterator->current->next : nullptr;
    while (entry == nullptr) {
        if (iterator->bucket_index + 1 >= table->bucket_count) {
            // Once exhausted, the iterator stays at the end, so further calls keep returning 0.
            iterator->bucket_index = table->bucket_count;
            iterator->current = nullptr;
            return 0;
        }
        iterator->bucket_index++;
        entry = table->buckets[iterator->bucket_index];
    }
    iterator->current = entry;
    if (key != nullptr) *key = entry->key;
    if (value != nullptr) *value = entry->value;
    return 1;
}

// Entries are counted by walking every bucket, not by reading entry_count.
int32_t ht_count(const hash_table *table) {
    if (table == nullptr || table->buckets == nullptr) return 0;
    int32_t count = 0;
    for (int32_t i = 0; i < table->bucket_count; i++)
        for (ht_entry *entry = table->buckets[i]; entry != nullptr; entry = entry->next)
            count++;
    return count;
}

// Values are copied, so src keeps its own, and keys already in dst take src's value. A failed copy
// returns 1 with part of src already merged; success returns 0.
int ht_merge(hash_table *dst, const hash_table *src) {
    if (src == nullptr || src->buckets == nullptr) return 0;
    for (int32_t i = 0; i < src->bucket_count; i++) {
        for (ht_entry *entry = src->buckets[i]; entry != nullptr; entry = entry->next) {
            char *copy = nullptr;
            if (entry->value != nullptr) {
                copy = copy_text(entry->value);
                if (copy == nullptr) return 1;
            }
            ht_set(dst, entry->key, copy);
        }
    }
    return 0;
}

int ht_replace(hash_table *dst, const hash_table *src) {
    // dst is emptied first, so only src's keys remain; a failed merge leaves dst partly filled.
    ht_clear(dst);
    return ht_merge(dst, src);
}

void ht_dump(const hash_table *table, FILE *stream) {
    if (table == nullptr || table->buckets == nullptr) return;
    for (int32_t i = 0; i < table->bucket_count; i++)
        for (ht_entry *entry = table->buckets[i]; entry != nullptr; entry = entry->next)
            fprintf(stream, "Key(%s) Data(%s)\n", entry->key,
                    entry->value != nullptr ? entry->value : "(null)");
}

// Unlike ht_dump, null values print as empty, and each line is written as ##FIELD key=value.
void ht_dump_fields(const hash_table *table, FILE *stream) {
    if (table == nullptr || table->buckets == nullptr) return;
    for (int32_t i = 0; i < table->bucket_count; i++)
        for (ht_entry *entry = table->buckets[i]; entry != nullptr; entry = entry->next)
            fprintf(stream, "##FIELD %s=%s\n", entry->key,
                    entry->value != nullptr ? entry->value : "");
}

void ht_set_path(hash_table *table, const char *path) {
    if (table == nullptr) return;
    // The old path is freed and the new one copied, so the caller keeps its own text. A null path
    // clears it.
    free(table->file_path);
    table->file_path = copy_text(path);
}

const char *ht_get_path(const hash_table *table) {
    return table != nullptr ? table->file_path : nullptr;
}
