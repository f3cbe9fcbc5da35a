// nodes - creating, testing, renaming, merging and enumerating nodes.
#include <cstdio>
#include <cstdlib>

#include "registry/registry.h"
#include "registry/request.h"

namespace {

// Size of the line that extended servers send, holding the sub-node count, after an EnumNodes
// name.
constexpr int COUNT_LINE_SIZE = 64;

// When the server's version is too old, this sets an error text that names the command before
// returning false.
bool version_at_least(long version, const char *command) {
    if (reg_server_version() >= version) return true;
    reg_set_error("[%s] is not supported by this server.", command);
    return false;
}

// Checks the connection and the node, then sends the command word and node on separate lines. It
// hands keyword to reg_call with them and returns reg_call's status unchanged.
int node_call(const char *keyword, const char *command, const char *node) {
    if (!reg_check_connected()) return REG_FAILED;
    if (!reg_check_node(node)) return REG_FAILED;
    return reg_call(keyword, "%s\n%s\n", command, node);
}

int two_node_call(const char *keyword, const char *command, const char *node, const char *other) {
    if (!reg_check_connected()) return REG_FAILED;
    // Both nodes must pass the check before anything is sent.
    if (!reg_check_node(node) || !reg_check_node(other)) return REG_FAILED;
    return reg_call(keyword, "%s\n%s\n%s\n", command, node, other);
}

// One payload line that must end with LF; 0 or -10.
int read_lf_line(char *buffer, int size) {
    // A line ended by EOT, or a failed read, counts as a failure here.
    return ReadLine(buffer, size) == REG_LINE_LF ? REG_OK : REG_FAILED;
}

} // namespace

int CreateNode(const char *node) {
    return node_call("CreateNodeRet", "CreateNode", node);
}
int NodeExist(const char *node) {
    return node_call("NodeExistRet", "NodeExist", node);
}
int ClearNode(const char *node) {
    return node_call("ClearNodeRet", "ClearNode", node);
}
int DelNode(const char *node) {
    return node_call("DelNodeRet", "DelNode", node);
}
int KeyCount(const char *node) {
    return node_call("KeyCountRet", "KeyCount", node);
}

int AppendNode(const char *node, const char *other) {
    return two_node_call("AppendNodeRet", "AppendNode", node, other);
}
int SubtractNode(const char *node, const char *other) {
    return two_node_call("SubtractNodeRet", "SubtractNode", node, other);
}
int AddMissingNode(const char *node, const char *other) {
    return two_node_call("AddMissingNodeRet", "AddMissingNode", node, other);
}

int UniqueNode(const char *node, const char *name_template, char *buffer, int size) {
    if (!reg_check_connected()) return REG_FAILED;
    if (!reg_check_node(node)) return REG_FAILED;
    if (name_template == nullptr || name_template[0] == '\0') {
        reg_set_error("Missing sub-node name template.");
        return REG_FAILED;
    }
    if (buffer == nullptr || size <= 0) {
        reg_set_error("Missing Sub-Node Buffer.");
        return REG_FAILED;
    }
    // The buffer is emptied first, so it holds no old text after any later failure. Any non-zero
    // status from reg_call is returned before the name line is read.
    buffer[0] = '\0';
    int status = reg_call("UniqueNodeRet", "UniqueNode\n%s\n%s\n", node, name_template);
    if (status != 0) return status;
    return read_lf_line(buffer, size);
}

long GetNodeModTime(const char *node) {
    if (!reg_check_connected()) return REG_FAILED;
    if (!reg_check_node(node)) return REG_FAILED;
    if (!version_at_least(REG_VERSION_EXTENDED, "GetNodeModTime")) return REG_NOT_SUPPORTED;
    int status = reg_call("GetNodeModTimeRet", "GetNodeModTime\n%s\n", node);
    // The time arrives as number text in the last error; any other status is returned as it is.
    if (status != REG_NUMBER_IN_MESSAGE) return status;
    long value = std::strtol(reg_last_error(), nullptr, 10);
    // Clearing the error keeps the number text from lingering as an error message for later reads.
    reg_clear_error();
    return value;
}

// Only a present, non-empty new name is sent; the server's status is returned unchanged.
int RenameNode(const char *node, const char *new_name) {
    if (!reg_check_connected()) return REG_FAILED;
    if (!reg_check_node(node)) return REG_FAILED;
    if (new_name == nullptr || new_name[0] == '\0') {
        reg_set_error("Missing new name for the node.");
        return REG_FAILED;
    }
    return reg_call("RenameNodeRet", "RenameNode\n%s\n%s\n", node, new_name);
}

int EnumNodes(const char *node, int index, char *buffer, int size, long *count) {
    if (!reg_check_connected()) return REG_FAILED;
    if (!reg_check_node(node)) return REG_FAILED;
    if (index < 0) {
        reg_set_error("Negative Sub-Node Index.");
        return REG_FAILED;
    }
    if (buffer == nullptr || size <= 0) {
        reg_set_error("Missing Sub-Node Buffer.");
        return REG_FAILED;
    }
    // Count and buffer are reset before the call, so any failure leaves 0 and an empty name.
    if (count != nullptr) *count = 0;
    buffer[0] = '\0';
    int status = reg_call("EnumNodesRet", "EnumNodes\n%s\n%d\n", node, index);
    if (status != 0) return status;
    if (read_lf_line(buffer, size) != REG_OK) return REG_FAILED;
    // Extended servers follow the name with a second line holding the count. Older servers send
    // the name only, which leaves count at 0.
    if (reg_server_version() >= REG_VERSION_EXTENDED) {
        char line[COUNT_LINE_SIZE];
        if (read_lf_line(line, sizeof line) != REG_OK) return REG_FAILED;
        if (count != nullptr) *count = std::strtol(line, nullptr, 10);
    }
    return REG_OK;
}

int EnumNodesWhere(const char *node, int start, const char *expression, char *buffer, int size) {
    if (!reg_check_connected()) return REG_FAILED;
    if (!reg_check_node(node)) return REG_FAILED;
    if (start < 0) {
        reg_set_error("Negative Search start Sub-Node Index.");
        return REG_FAILED;
    }
    if (buffer == nullptr || size <= 0) {
        reg_set_error("Missing Sub-Node Buffer.");
        return REG_FAILED;
    }
    if (expression == nullptr || expression[0] == '\0') {
        reg_set_error("Missing enumeration match expression.");
        return REG_FAILED;
    }
    buffer[0] = '\0';
    int status =
        reg_call("EnumNodesWhereRet", "EnumNodesWhere\n%s\n%d\n%s\n", node, start, expression);
    // Unlike EnumNodes, any non-negative status is accepted and returned after the matched name is
    // read into buffer.
    if (status < 0) return status;
    if (read_lf_line(buffer, size) != REG_OK) return REG_FAILED;
    return status;
}
