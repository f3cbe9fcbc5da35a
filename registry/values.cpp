// values - setting, reading and testing the named values of a node.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "registry/registry.h"
#include "registry/request.h"
#include "support/hash_table.h"
#include "support/memory.h"

namespace {

// Holds the name half of each reply pair read in GetValue and GetNode; GetValue throws the name
// away, and GetNode uses it as the table key.
constexpr int VALUE_NAME_LINE_SIZE = 100;
constexpr int SMALL_VALUE_SIZE = 20;

bool node_and_name_ok(const char *node, const char *name) {
    return reg_check_node(node) && reg_check_name(name);
}

// When the server is too old, this records an error that names the command and returns false, so
// the caller can answer REG_NOT_SUPPORTED instead of REG_FAILED.
bool version_at_least(long version, const char *command) {
    if (reg_server_version() >= version) return true;
    reg_set_error("[%s] is not supported by this server.", command);
    return false;
}

} // namespace

int SetValues(const char *node, const char *name, const char *value) {
    if (!reg_check_connected()) return REG_FAILED;
    if (!node_and_name_ok(node, name)) return REG_FAILED;
    return reg_call("SetValuesRet", "SetValues\n%s\n%s\n%s\n", node, name, reg_text(value));
}

// After value, the arguments come in name/value pairs and end at the first null name. The first
// pair goes into the request header, and each later pair is added as a piece of the same request.
int SetValuesList(const char *node, const char *name, const char *value, ...) {
    if (!reg_check_connected()) return REG_FAILED;
    if (!node_and_name_ok(node, name)) return REG_FAILED;
    if (reg_request_begin("SetValues\n%s\n%s\n%s\n", node, name, reg_text(value)) != 0)
        return REG_FAILED;
    va_list ap;
    va_start(ap, value);
    for (;;) {
        const char *more_name = va_arg(ap, const char *);
        if (more_name == nullptr) break;
        const char *more_value = va_arg(ap, const char *);
        if (reg_request_piece("%s\n%s\n", more_name, reg_text(more_value)) != 0) {
            va_end(ap);
            return REG_FAILED;
        }
    }
    va_end(ap);
    // The reply is read only after the whole request has been ended, so every pair travels in one
    // SetValues request.
    if (reg_request_end() != 0) return REG_FAILED;
    return reg_read_reply("SetValuesRet");
}

int SetValueFormat(const char *node, const char *name, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    // The formatted text is cut to REG_LINE_SIZE - 1 characters and lands in the shared reg_line_a
    // buffer, which SetValues sends at once.
    std::vsnprintf(reg_line_a, REG_LINE_SIZE, format, ap);
    va_end(ap);
    return SetValues(node, name, reg_line_a);
}

int SetValueInt(const char *node, const char *name, long number) {
    return SetValueFormat(node, name, "%ld", number);
}

int SetValueBool(const char *node, const char *name, int flag) {
    // Any nonzero flag is sent as "1", so flag 7 is stored as "1".
    return SetValueFormat(node, name, "%d", flag ? 1 : 0);
}

namespace {
int send_entry(ht_entry *entry, void *) {
    // A null value is still sent, as an empty second line, so the key reaches the server with an
    // empty value.
    if (entry->value != nullptr) return reg_request_piece("%s\n%s\n", entry->key, entry->value);
    return reg_request_piece("%s\n\n", entry->key);
}
} // namespace

int SetNodeValues(const char *node, hash_table *table) {
    if (!reg_check_connected()) return REG_FAILED;
    if (!reg_check_node(node)) return REG_FAILED;
    if (table == nullptr) {
        reg_set_error("Missing hast table pointer.");
        return REG_FAILED;
    }
    if (reg_request_begin("SetValues\n%s\n", node) != 0) return REG_FAILED;
    // A nonzero result from the walk is treated as a failed request piece.
    if (ht_walk(table, send_entry, nullptr) != 0) return REG_FAILED;
    if (reg_request_end() != 0) return REG_FAILED;
    return reg_read_reply("SetValuesRet");
}

int GetValueLength(const char *node, const char *name) {
    if (!reg_check_connected()) return REG_FAILED;
    if (!node_and_name_ok(node, name)) return REG_FAILED;
    // Against an older server nothing is sent, and the caller gets REG_NOT_SUPPORTED.
    if (!version_at_least(REG_VERSION_EXTENDED, "GetValueLength")) return REG_NOT_SUPPORTED;
    return reg_call("GetValueLengthRet", "GetValueLength\n%s\n%s\n", node, name);
}

int GetValue(const char *node, const char *name, char *buffer, int size) {
    if (!reg_check_connected()) return REG_FAILED;
    if (!node_and_name_ok(node, name)) return REG_FAILED;
    if (buffer == nullptr || size <= 0) {
        reg_set_error("Missing output buffer path.");
        return REG_FAILED;
    }
    // The buffer is emptied first, so it holds "" whenever a later step fails.
    buffer[0] = '\0';
    int status = reg_call("GetValueRet", "GetValue\n%s\n%s\n", node, name);
    if (status != 0) return status;
    char value_name[VALUE_NAME_LINE_SIZE];
    int rc = reg_read_pair(value_name, sizeof value_name, buffer, size);
    if (rc != REG_OK) buffer[0] = '\0';
    return rc;
}

long GetValueInt(const char *node, const char *name, long fallback) {
    char value[SMALL_VALUE_SIZE];
    // An empty value counts as missing and gives fallback. strtol turns text with no leading
    // digits into 0, so "abc" gives 0 rather than fallback.
    if (GetValue(node, name, value, sizeof value) != 0 || value[0] == '\0') return fallback;
    return std::strtol(value, nullptr, 10);
}

int GetValueBool(const char *node, const char *name, int fallback) {
    char value[SMALL_VALUE_SIZE];
    if (GetValue(node, name, value, sizeof value) != 0) return fallback;
    const char *p = value;
    // Leading blanks are skipped, then only the first character decides. " yes" gives 1, "No"
    // gives 0, "2" gives 1, "0" gives 0, and "true" gives fallback. An empty value lands on '\0',
    // which is not a digit, so it also gives fallback.
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    int c = std::toupper(static_cast<unsigned char>(*p));
    if (c == 'N') return 0;
    if (c == 'Y') return 1;
    if (!std::isdigit(c)) return fallback;
    return std::strtol(p, nullptr, 10) != 0 ? 1 : 0;
}

int EnumValues(const char *node, int index, char *name, int name_size, char *value,
               int value_size) {
    if (!reg_check_connected()) return REG_FAILED;
    if (!reg_check_node(node)) return REG_FAILED;
    // The index is sent as decimal text, and the result of reading the reply pair is passed back
    // unchanged.
    int status = reg_call("EnumValuesRet", "EnumValues\n%s\n%d\n", node, index);
    if (status != 0) return status;
    return reg_read_pair(name, name_size, value, value_size);
}

int EvalExpr(const char *node, const char *expression) {
    if (!reg_check_connected()) return REG_FAILED;
    if (!reg_check_node(node)) return REG_FAILED;
    if (expression == nullptr || expression[0] == '\0') {
        reg_set_error("Missing Simple Expression.");
        return REG_FAILED;
    }
    return reg_call("EvalExprRet", "EvalExpr\n%s\n%s\n", node, expression);
}

int Counter(const char *node, const char *name, int maximum) {
    if (!reg_check_connected()) return REG_FAILED;
    if (!node_and_name_ok(node, name)) return REG_FAILED;
    // Zero is rejected as well, so maximum must be at least 1.
    if (maximum <= 0) {
        reg_set_error("Negative Max Value not allowed.");
        return REG_FAILED;
    }
    return reg_call("CounterRet", "Counter\n%s\n%s\n%d\n", node, name, maximum);
}

int DelValue(const char *node, const char *name) {
    if (!reg_check_connected()) return REG_FAILED;
    if (!node_and_name_ok(node, name)) return REG_FAILED;
    return reg_call("DelValueRet", "DelValue\n%s\n%s\n", node, name);
}

int GetNode(const char *node, hash_table *table) {
    if (!reg_check_connected()) return REG_FAILED;
    if (!reg_check_node(node)) return REG_FAILED;
    if (table == nullptr) {
        reg_set_error("Missing hash table pointer.");
        return REG_FAILED;
    }
    int status = reg_call("GetNodeRet", "GetNode\n%s\n", node);
    if (status != 0) return status;
    char name[VALUE_NAME_LINE_SIZE];
    for (;;) {
        // reg_line_a is overwritten on each pass, so each value is copied with checked_strdup
        // before it goes into the table.
        int rc = reg_read_pair(name, sizeof name, reg_line_a, REG_LINE_SIZE);
        // The end of data counts as success. Any other read status becomes REG_FAILED, and the
        // pairs stored before it stay in the table.
        if (rc == REG_END_OF_DATA) return REG_OK;
        if (rc != REG_OK) return REG_FAILED;
        ht_set(table, name, checked_strdup(reg_line_a));
    }
}
