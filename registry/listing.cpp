// listing - Directory and EnumTree: replies of comma-separated lines
// "type,first,second[,count]" ended by EOT.
#include <cstdlib>

#include "registry/registry.h"
#include "registry/request.h"

namespace {

constexpr int FIRST_FIELD_CHARS = 512;
constexpr int SECOND_FIELD_CHARS = 10240;
constexpr int COUNT_FIELD_CHARS = 63;

char first_field[FIRST_FIELD_CHARS + 1];
char count_field[COUNT_FIELD_CHARS + 1];

// Copies the field at *cursor up to the next comma (or the end), keeping at
// most max_chars; the excess is dropped. Moves *cursor past the comma.
// Returns 1 when a field was there at all.
int take_field(const char **cursor, char *out, int max_chars, bool to_end = false) {
    const char *p = *cursor;
    out[0] = '\0';
    if (p == nullptr) return 0;
    int n = 0;
    while (*p != '\0' && (to_end || *p != ',')) {
        if (n < max_chars) out[n++] = *p;
        ++p;
    }
    out[n] = '\0';
    *cursor = *p == ',' ? p + 1 : nullptr;
    return 1;
}

// Next non-empty reply line into reg_line_a: REG_LINE_LF, REG_LINE_EOT, or
// -10 for any other end or a failure.
int next_line() {
    for (;;) {
        int rc = ReadLine(reg_line_a, REG_LINE_SIZE);
        if (rc == REG_LINE_EOT) return REG_LINE_EOT;
        if (rc != REG_LINE_LF) return REG_FAILED;
        if (reg_line_a[0] != '\0') return REG_LINE_LF;
    }
}

// Skips the type field of reg_line_a and returns the type.
int line_type(const char **cursor) {
    const char *p = reg_line_a;
    int type = static_cast<int>(std::strtol(p, nullptr, 10));
    while (*p != '\0' && *p != ',')
        ++p;
    *cursor = *p == ',' ? p + 1 : nullptr;
    return type;
}

struct tree_walk {
    reg_tree_fn callback;
    void *user;
    bool eot_seen;
};

// Walks one node whose start line is in reg_line_a: 0 at its end (or at EOT),
// -10 on a broken reply, or a non-zero result of a child walk.
int walk_level(tree_walk *walk, int depth, intptr_t parent) {
    const char *cursor;
    line_type(&cursor);
    take_field(&cursor, first_field, FIRST_FIELD_CHARS);
    take_field(&cursor, count_field, COUNT_FIELD_CHARS);
    long number = count_field[0] != '\0' ? std::strtol(count_field, nullptr, 10) : 0;
    intptr_t handle = walk->callback(walk->user, parent, 0, depth, 1, number, first_field, nullptr);
    for (;;) {
        int rc = next_line();
        if (rc == REG_LINE_EOT) {
            walk->eot_seen = true;
            return 0;
        }
        if (rc != REG_LINE_LF) return REG_FAILED;
        int type = line_type(&cursor);
        if (type == 1) {
            int result = walk_level(walk, depth + 1, handle);
            if (result != 0 || walk->eot_seen) return result;
        } else if (type == 2) {
            take_field(&cursor, first_field, FIRST_FIELD_CHARS);
            // The value is the rest of the line, commas included.
            take_field(&cursor, reg_line_b, SECOND_FIELD_CHARS, true);
            if (reg_line_b[0] != '\0') number = std::strtol(reg_line_b, nullptr, 10);
            walk->callback(walk->user, parent, handle, depth, 2, number, first_field, reg_line_b);
        } else if (type == 3) {
            take_field(&cursor, first_field, FIRST_FIELD_CHARS);
            walk->callback(walk->user, parent, handle, depth, 3, number, first_field, nullptr);
            return 0;
        }
    }
}

} // namespace

int Directory(const char *node, const char *first, const char *second, reg_directory_fn callback,
              long number, void *user) {
    if (!reg_check_connected()) return REG_FAILED;
    if (!reg_check_node(node)) return REG_FAILED;
    if (reg_server_version() < REG_VERSION_EXTENDED) {
        reg_set_error("[Directory] is not supported by this server.");
        return REG_NOT_SUPPORTED;
    }
    if (callback == nullptr) {
        reg_set_error("missing callback function.");
        return REG_FAILED;
    }
    int status = reg_call("DirectoryRet", "Directory\n%s\n%s\n%s\n%ld\n", node, reg_text(first),
                          reg_text(second), number);
    if (status < 0) return status;
    for (;;) {
        int rc = next_line();
        if (rc == REG_LINE_EOT) return status;
        if (rc != REG_LINE_LF) return REG_FAILED;
        const char *cursor;
        int type = line_type(&cursor);
        take_field(&cursor, first_field, FIRST_FIELD_CHARS);
        take_field(&cursor, reg_line_b, SECOND_FIELD_CHARS);
        long count = 1;
        if (type == 1 && take_field(&cursor, count_field, COUNT_FIELD_CHARS) &&
            count_field[0] != '\0')
            count = std::strtol(count_field, nullptr, 10);
        callback(user, type, count, first_field, reg_line_b);
    }
}

int EnumTree(const char *node, reg_tree_fn callback, void *user) {
    if (!reg_check_connected()) return REG_FAILED;
    if (!reg_check_node(node)) return REG_FAILED;
    if (reg_server_version() <= REG_VERSION_ENUM_TREE) {
        reg_set_error("[EnumTree] is not supported by this server.");
        return REG_NOT_SUPPORTED;
    }
    if (callback == nullptr) {
        reg_set_error("missing callback function.");
        return REG_FAILED;
    }
    int status = reg_call("EnumTreeRet", "EnumTree\n%s\n", node);
    if (status < 0) return status;
    tree_walk walk = {callback, user, false};
    for (;;) {
        int rc = next_line();
        if (rc == REG_LINE_EOT) return status;
        if (rc != REG_LINE_LF) return REG_FAILED;
        const char *cursor;
        if (line_type(&cursor) != 1) continue;
        int result = walk_level(&walk, 1, 0);
        if (result != 0) return result;
        // A reply cut short inside a node has consumed its EOT already.
        if (walk.eot_seen) return status;
    }
}
