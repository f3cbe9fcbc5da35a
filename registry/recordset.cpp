// recordset - GetNodeRecSet: one record per reply line "key FS value FS ...",
// kept as a list in reverse order of the lines, and its accessors.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/strings.h"
#include "registry/registry.h"
#include "registry/request.h"
#include "support/memory.h"

namespace {

// Longest key kept per record; key_field has one more char for the terminator.
constexpr int KEY_CHARS = 512;
// Longest value kept; take_field writes up to VALUE_CHARS characters plus a terminator into
// reg_line_b, whose REG_LINE_SIZE of 10241 is exactly that.
constexpr int VALUE_CHARS = 10240;

// Scratch for the key of the line being parsed; each record gets its own copy, so it is reused
// line after line.
char key_field[KEY_CHARS + 1];

// Copies the field at *cursor up to the next separator, keeping at most
// max_chars; moves *cursor past the separator, or to nullptr at the end.
void take_field(const char **cursor, char *out, int max_chars) {
    // Example: for "k<FS>v" the first call yields "k" and leaves the cursor on "v"; the second
    // yields "v" and sets it to nullptr, so callers must stop before passing a null cursor.
    // Characters past max_chars are skipped, not kept, so the cursor still lands after the
    // separator.
    const char *p = *cursor;
    int n = 0;
    while (*p != '\0' && *p != REG_FIELD_SEPARATOR) {
        if (n < max_chars) out[n++] = *p;
        ++p;
    }
    out[n] = '\0';
    *cursor = *p == REG_FIELD_SEPARATOR ? p + 1 : nullptr;
}

void free_record(reg_record *record) {
    std::free(record->key);
    // Slot 0 exists even when field_count is 0, because add_record allocates at least one, so it
    // is freed in that case too; unfilled slots are nullptr.
    for (int i = 0; i < record->field_count || (i == 0 && record->field_count == 0); ++i)
        std::free(record->values[i]);
    std::free(record->values);
    std::free(record);
}

// 0 added or skipped, -1 out of memory.
int add_record(reg_recordset *set, const char *line, int fields) {
    const char *cursor = line;
    take_field(&cursor, key_field, KEY_CHARS);
    // A line with an empty key is dropped without being counted, and 0 is returned so the read
    // loop goes on.
    if (key_field[0] == '\0') return 0;
    int slots = fields > 0 ? fields : 1;
    reg_record *record = static_cast<reg_record *>(std::calloc(1, sizeof(reg_record)));
    if (record == nullptr) return -1;
    record->values = static_cast<char **>(std::calloc(static_cast<size_t>(slots), sizeof(char *)));
    if (record->values == nullptr) {
        std::free(record);
        return -1;
    }
    record->field_count = fields;
    // The record is linked in before its values are copied, so after a later allocation failure
    // recset_free still reaches and releases it. Prepending reverses the reply order: lines a, b,
    // c give the list c, b, a.
    record->next = set->first;
    set->first = record;
    set->count++;
    record->key = checked_strdup(key_field);
    // Copying stops when the cursor goes null, and empty fields are skipped; both leave their slot
    // nullptr from calloc. Fields beyond the requested count are ignored.
    for (int i = 0; i < fields && cursor != nullptr; ++i) {
        take_field(&cursor, reg_line_b, VALUE_CHARS);
        if (reg_line_b[0] == '\0') continue;
        record->values[i] = static_cast<char *>(std::malloc(std::strlen(reg_line_b) + 1));
        if (record->values[i] == nullptr) return -1;
        std::strcpy(record->values[i], reg_line_b);
    }
    return 0;
}

int count_fields(const char *fields) {
    // Example: "name<FS>size" gives 2; no field list gives 0, so records carry only their key.
    if (fields == nullptr || fields[0] == '\0') return 0;
    int n = 1;
    for (const char *p = fields; *p != '\0'; ++p)
        if (*p == REG_FIELD_SEPARATOR) ++n;
    return n;
}

} // namespace

int GetNodeRecSet(const char *node, const char *where, const char *fields, reg_recordset *set) {
    if (set == nullptr) {
        reg_set_error("Missing RecordSet pointer.");
        return REG_FAILED;
    }
    // The field count is taken before any check, and the set is reset only after all checks pass,
    // so an early failure leaves the caller's set untouched. Resetting does not free, so a set
    // filled earlier must be released with recset_free first.
    int n = count_fields(fields);
    if (!reg_check_connected()) return REG_FAILED;
    reg_clear_error();
    if (!reg_check_node(node)) return REG_FAILED;
    set->count = 0;
    set->first = nullptr;
    int status = reg_call("GetNodeRecSetRet", "GetNodeRecSet\n%s\n%s\n%s\n", node, reg_text(where),
                          reg_text(fields));
    if (status != 0) return status;
    for (;;) {
        // Each LF-ended line is one record; reg_line_a holds the line while add_record splits it
        // through reg_line_b.
        int rc = ReadLine(reg_line_a, REG_LINE_SIZE);
        if (rc == REG_LINE_EOT) return REG_OK;
        if (rc == REG_LINE_SOH) {
            reg_set_error("Unexpected registry SOH marker - possible TCP/IP blocksize problems.");
            return REG_FAILED;
        }
        if (rc != REG_LINE_LF) {
            if (reg_last_error()[0] == '\0')
                reg_set_error("TCP/IP error while reading record set data.");
            return REG_FAILED;
        }
        // After running out of memory, the rest of the reply is read and dropped until EOT or a
        // read error, so the next reply still starts at its SOH.
        if (add_record(set, reg_line_a, n) != 0) {
            recset_free(set);
            reg_set_error("too little free memory to build record set.");
            do {
                rc = ReadLine(nullptr, 0);
            } while (rc == REG_LINE_LF);
            return REG_FAILED;
        }
    }
}

void recset_init(reg_recordset *set) {
    if (set == nullptr) return;
    set->count = 0;
    set->first = nullptr;
}

void recset_free(reg_recordset *set) {
    if (set == nullptr) return;
    reg_record *record = set->first;
    while (record != nullptr) {
        reg_record *next = record->next;
        free_record(record);
        record = next;
    }
    set->count = 0;
    set->first = nullptr;
}

reg_record *recset_record(const reg_recordset *set, int position) {
    // Positions are 1-based in list order, so position 1 is the last line of the reply.
    if (set == nullptr || position <= 0 || position > set->count) return nullptr;
    reg_record *record = set->first;
    for (int i = 1; record != nullptr && i < position; ++i)
        record = record->next;
    return record;
}

reg_record *recset_find_key(const reg_recordset *set, const char *key) {
    if (set == nullptr || key == nullptr) return nullptr;
    for (reg_record *r = set->first; r != nullptr; r = r->next)
        if (compare_nocase(r->key, key) == 0) return r;
    return nullptr;
}

reg_record *recset_find_field(const reg_recordset *set, int index, const char *value) {
    if (set == nullptr || set->first == nullptr) return nullptr;
    // All records of one set share the same field count, so the first record's count bounds the
    // index. A null value matches an empty field; otherwise the match is exact and case-sensitive.
    if (index < 0 || index >= set->first->field_count) return nullptr;
    for (reg_record *r = set->first; r != nullptr; r = r->next) {
        if (index >= r->field_count) continue;
        const char *field = r->values[index];
        if (field == nullptr ? value == nullptr
                             : value != nullptr && std::strcmp(field, value) == 0)
            return r;
    }
    return nullptr;
}

const char *recset_field(const reg_record *record, int index) {
    if (record == nullptr || index < 0 || index >= record->field_count) return nullptr;
    return record->values[index];
}

long recset_field_int(const reg_record *record, int index, long fallback) {
    const char *f = recset_field(record, index);
    // Only a leading digit is accepted, so "-5", " 5" or an empty field give the fallback, while
    // "42kg" gives 42.
    if (f == nullptr || !std::isdigit(static_cast<unsigned char>(f[0]))) return fallback;
    return std::strtol(f, nullptr, 10);
}

double recset_field_real(const reg_record *record, int index, double fallback) {
    const char *f = recset_field(record, index);
    // Same leading-digit rule as the integer reader, so ".5" gives the fallback while "0.5" gives
    // 0.5.
    if (f == nullptr || !std::isdigit(static_cast<unsigned char>(f[0]))) return fallback;
    return std::strtod(f, nullptr);
}

int recset_field_bool(const reg_record *record, int index, int fallback) {
    const char *f = recset_field(record, index);
    if (f == nullptr) return fallback;
    while (std::isspace(static_cast<unsigned char>(*f)))
        ++f;
    // Leading spaces are skipped, and a number yields 1 when it is non-zero. Otherwise only "yes"
    // or "on", in any case, yield 1; every other word yields 0, not the fallback.
    if (std::isdigit(static_cast<unsigned char>(*f))) return std::strtol(f, nullptr, 10) != 0;
    return compare_nocase(f, "yes") == 0 || compare_nocase(f, "on") == 0;
}
