// registry_tree - commands over an in-memory tree. Expressions are one
// comparison "Name op literal" (op: = <> != < >; literal quoted with ' or "
// or bare); counters count from 1 up to their maximum and wrap; a record-set
// filter is such an expression applied to each sub-node.
#include "tests/tools/devregsrv/registry_tree.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "tests/tools/devregsrv/devregsrv.h"

namespace {

// Separator between the fields of a GetNodeRecSet list and between the values of each row.
const char FS = 0x1C;

std::string lower(const std::string &s) {
    std::string out = s;
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "A.B.C" gives "C"; a path with no dot is returned whole.
std::string last_label(const std::string &path) {
    size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(dot + 1);
}

// Direct sub-nodes, sorted by their lower-case path.
std::vector<devreg_node *> children(devreg_tree *tree, const std::string &path) {
    std::vector<devreg_node *> out;
    // The trailing dot matters: with prefix "a.b.", "a.bc" is not taken as a child; a key with a
    // further dot, like "a.b.c.d", is a grandchild and is skipped.
    std::string prefix = lower(path) + ".";
    for (auto &entry : tree->nodes) {
        const std::string &key = entry.first;
        if (key.compare(0, prefix.size(), prefix) == 0 &&
            key.find('.', prefix.size()) == std::string::npos)
            out.push_back(&entry.second);
    }
    return out;
}

// Removes whitespace from both ends; an all-space text gives "".
std::string trim(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

// 1 true, 0 false, -1 malformed.
int evaluate(devreg_node *node, const std::string &expression) {
    // The order matters: "<>" and "!=" are tried before "=", "<" and ">", so "A<>1" is not split
    // at "<" and "A!=1" is not read as name "A!". Example: "Size > 10" has only ">", so name
    // "Size" and literal "10" are compared as numbers.
    static const char *const ops[] = {"<>", "!=", "=", "<", ">"};
    for (const char *op : ops) {
        size_t at = expression.find(op);
        if (at == std::string::npos) continue;
        std::string name = trim(expression.substr(0, at));
        std::string literal = trim(expression.substr(at + std::string(op).size()));
        if (name.empty()) return -1;
        if (literal.size() >= 2 && (literal[0] == '"' || literal[0] == '\'') &&
            literal.back() == literal[0])
            literal = literal.substr(1, literal.size() - 2);
        // A missing node or value compares as "", which atol reads as 0 for < and >.
        std::string *value = node != nullptr ? tree_value(node, name) : nullptr;
        std::string v = value != nullptr ? *value : "";
        std::string op_text = op;
        // = and the two not-equal forms compare text without regard to case; < and > compare the
        // numbers atol reads from both sides.
        if (op_text == "=") return lower(v) == lower(literal);
        if (op_text == "<>" || op_text == "!=") return lower(v) != lower(literal);
        long a = std::atol(v.c_str()), b = std::atol(literal.c_str());
        return op_text == "<" ? a < b : a > b;
    }
    return -1;
}

std::string arg(const std::vector<std::string> &lines, size_t i) {
    return i < lines.size() ? lines[i] : std::string();
}

std::string no_node(const std::string &keyword, const std::string &path) {
    return devreg_reply(keyword, -1, "Node '" + path + "' not found.", "");
}

// The node and its descendants are collected first and inserted only after the scan, so the scan
// never meets entries it has just moved. Example: from "A.Old" to "A.New" turns "A.Old.X" into
// "A.New.X", each keyed by its lower-case path.
void copy_subtree(devreg_tree *tree, const std::string &from, const std::string &to) {
    std::vector<std::pair<std::string, devreg_node>> moved;
    std::string key = lower(from), prefix = key + ".";
    for (auto it = tree->nodes.begin(); it != tree->nodes.end();) {
        if (it->first == key || it->first.compare(0, prefix.size(), prefix) == 0) {
            devreg_node n = it->second;
            n.path = to + n.path.substr(from.size());
            moved.emplace_back(lower(n.path), n);
            it = tree->nodes.erase(it);
        } else {
            ++it;
        }
    }
    for (auto &m : moved)
        tree->nodes[m.first] = m.second;
}

// Writes "1,label,count", one "2,name,value" line per value, each child in turn, then "3,label".
// Example: node "R" holding v=1 with child "R.C" gives 1,R,1 / 2,v,1 / 1,C,0 / 3,C / 3,R.
void tree_lines(devreg_tree *tree, devreg_node *node, std::string *out) {
    *out += "1," + last_label(node->path) + "," + std::to_string(node->values.size()) + "\n";
    for (auto &v : node->values)
        *out += "2," + v.first + "," + v.second + "\n";
    for (devreg_node *child : children(tree, node->path))
        tree_lines(tree, child, out);
    *out += "3," + last_label(node->path) + "\n";
}

} // namespace

// Lookup ignores case because keys are lower-case paths, while each node keeps its path as first
// given.
devreg_node *tree_find(devreg_tree *tree, const std::string &path) {
    auto it = tree->nodes.find(lower(path));
    return it != tree->nodes.end() ? &it->second : nullptr;
}

// Parents are created first, so every ancestor exists and has an earlier mod_time than its child.
// Example: "A.B.C" on an empty tree creates "A", "A.B" and "A.B.C" with clock values 1, 2 and 3.
// The dot > 0 test keeps a path that starts with a dot from making an empty parent.
devreg_node *tree_make(devreg_tree *tree, const std::string &path) {
    devreg_node *node = tree_find(tree, path);
    if (node != nullptr) return node;
    size_t dot = path.rfind('.');
    if (dot != std::string::npos && dot > 0) tree_make(tree, path.substr(0, dot));
    devreg_node &created = tree->nodes[lower(path)];
    created.path = path;
    created.mod_time = ++tree->clock;
    return &created;
}

// Names match without regard to case; the first match wins.
std::string *tree_value(devreg_node *node, const std::string &name) {
    for (auto &v : node->values)
        if (lower(v.first) == lower(name)) return &v.second;
    return nullptr;
}

// An existing value keeps its first spelling of the name; otherwise the pair goes at the end.
// Either way the node's mod_time moves on.
void tree_set(devreg_tree *tree, devreg_node *node, const std::string &name,
              const std::string &value) {
    std::string *existing = tree_value(node, name);
    if (existing != nullptr)
        *existing = value;
    else
        node->values.emplace_back(name, value);
    node->mod_time = ++tree->clock;
}

std::string tree_answer(devreg_tree *tree, const std::vector<std::string> &lines,
                        bool *close_after) {
    // The reply keyword keeps the caller's spelling, while the command is matched in lower case:
    // "getValue" is answered as "getValueRet".
    const std::string command = arg(lines, 0);
    const std::string kw = command + "Ret";
    const std::string cmd = lower(command);
    const std::string path = arg(lines, 1);
    devreg_node *node = tree_find(tree, path);

    // The commands before the node check below create their node or cope with a missing one
    // themselves.
    if (cmd == "login") {
        if (tree->version == 0) return devreg_reply(kw, 0, "", "");
        return devreg_reply(kw, -30, std::to_string(tree->version), "");
    }
    if (cmd == "setroot") {
        tree->root = path;
        return devreg_reply(kw, 0, "", "");
    }
    if (cmd == "shutdown") {
        *close_after = true;
        return devreg_reply(kw, 0, "", "");
    }
    // Lines after the path come in name, value pairs; an odd last name with no value is ignored.
    if (cmd == "setvalues") {
        devreg_node *target = tree_make(tree, path);
        for (size_t i = 2; i + 1 < lines.size(); i += 2)
            tree_set(tree, target, lines[i], lines[i + 1]);
        return devreg_reply(kw, 0, "", "");
    }
    if (cmd == "createnode") {
        tree_make(tree, path);
        return devreg_reply(kw, 0, "", "");
    }
    if (cmd == "nodeexist") return devreg_reply(kw, node != nullptr ? 1 : 0, "", "");
    // A missing node does not fail here: every name compares as "".
    if (cmd == "evalexpr") {
        int r = evaluate(node, arg(lines, 2));
        if (r < 0) return devreg_reply(kw, -4, "Bad expression.", "");
        return devreg_reply(kw, r, "", "");
    }
    // Tries base1, base2 and so on until one is unused, creates it and returns that name. Example:
    // base "Item" with "P.Item1" present gives "Item2".
    if (cmd == "uniquenode") {
        for (int i = 1;; ++i) {
            std::string name = arg(lines, 2) + std::to_string(i);
            if (tree_find(tree, path + "." + name) == nullptr) {
                tree_make(tree, path + "." + name);
                return devreg_reply(kw, 0, "", name + "\n");
            }
        }
    }
    if (cmd == "counter") {
        devreg_node *target = tree_make(tree, path);
        std::string *v = tree_value(target, arg(lines, 2));
        long next = (v != nullptr ? std::atol(v->c_str()) : 0) + 1;
        if (next > std::atol(arg(lines, 3).c_str())) next = 1;
        tree_set(tree, target, arg(lines, 2), std::to_string(next));
        return devreg_reply(kw, next, "", "");
    }
    if (cmd == "enumnodeswhere") {
        if (node == nullptr) return no_node(kw, path);
        auto subs = children(tree, path);
        for (size_t i = static_cast<size_t>(std::atol(arg(lines, 2).c_str())); i < subs.size(); ++i)
            if (evaluate(subs[i], arg(lines, 3)) == 1)
                return devreg_reply(kw, static_cast<long>(i), "", last_label(subs[i]->path) + "\n");
        return devreg_reply(kw, -2, "No matching sub-node.", "");
    }
    if (cmd == "getnoderecset") {
        if (node == nullptr) return no_node(kw, path);
        std::vector<std::string> fields;
        std::string list = arg(lines, 3), field;
        // The loop runs one past the end so the last field is added too. Example: "a" FS "b" gives
        // {"a", "b"}, "a" FS gives {"a", ""}, and an empty list gives no fields.
        for (size_t i = 0; !list.empty() && i <= list.size(); ++i) {
            if (i == list.size() || list[i] == FS) {
                fields.push_back(field);
                field.clear();
            } else {
                field += list[i];
            }
        }
        std::string payload;
        for (devreg_node *sub : children(tree, path)) {
            // An empty filter takes every child; otherwise only those for which the expression is
            // true, which leaves out malformed expressions.
            if (!arg(lines, 2).empty() && evaluate(sub, arg(lines, 2)) != 1) continue;
            payload += last_label(sub->path);
            for (auto &f : fields) {
                std::string *v = tree_value(sub, f);
                payload += FS + (v != nullptr ? *v : std::string());
            }
            payload += "\n";
        }
        return devreg_reply(kw, 0, "", payload);
    }
    // From here on every command needs an existing node.
    if (node == nullptr) return no_node(kw, path);

    // A missing value gives -3 for all three. GetValueLength returns the length as its status,
    // GetValue returns the name and value lines, and DelValue removes every entry whose name
    // matches without regard to case.
    if (cmd == "getvaluelength" || cmd == "getvalue" || cmd == "delvalue") {
        std::string *v = tree_value(node, arg(lines, 2));
        if (v == nullptr)
            return devreg_reply(kw, -3, "Value '" + arg(lines, 2) + "' not found.", "");
        if (cmd == "getvaluelength") return devreg_reply(kw, static_cast<long>(v->size()), "", "");
        if (cmd == "getvalue") return devreg_reply(kw, 0, "", arg(lines, 2) + "\n" + *v + "\n");
        std::string name = lower(arg(lines, 2));
        node->values.erase(std::remove_if(node->values.begin(), node->values.end(),
                                          [&](const std::pair<std::string, std::string> &p) {
                                              return lower(p.first) == name;
                                          }),
                           node->values.end());
        node->mod_time = ++tree->clock;
        return devreg_reply(kw, 0, "", "");
    }
    // An index past the last value is not an error: status 0 with an empty payload.
    if (cmd == "enumvalues") {
        size_t i = static_cast<size_t>(std::atol(arg(lines, 2).c_str()));
        if (i >= node->values.size()) return devreg_reply(kw, 0, "", "");
        return devreg_reply(kw, 0, "",
                            node->values[i].first + "\n" + node->values[i].second + "\n");
    }
    if (cmd == "keycount") return devreg_reply(kw, static_cast<long>(node->values.size()), "", "");
    // The stamp comes back in the message line with status -30, in the same form as Login reports
    // a version.
    if (cmd == "getnodemodtime") return devreg_reply(kw, -30, std::to_string(node->mod_time), "");
    if (cmd == "getnode") {
        std::string payload;
        for (auto &v : node->values)
            payload += v.first + "\n" + v.second + "\n";
        return devreg_reply(kw, 0, "", payload);
    }
    if (cmd == "clearnode") {
        node->values.clear();
        node->mod_time = ++tree->clock;
        return devreg_reply(kw, 0, "", "");
    }
    // The same dotted-prefix test as children, so deleting "a.b" removes "a.b.c" but leaves
    // "a.bc".
    if (cmd == "delnode") {
        std::string key = lower(path), prefix = key + ".";
        for (auto it = tree->nodes.begin(); it != tree->nodes.end();)
            it = it->first == key || it->first.compare(0, prefix.size(), prefix) == 0
                     ? tree->nodes.erase(it)
                     : std::next(it);
        return devreg_reply(kw, 0, "", "");
    }
    // The new name stays under the same parent: "A.B" renamed "C" becomes "A.C"; -4 when that node
    // already exists.
    if (cmd == "renamenode") {
        size_t dot = node->path.rfind('.');
        std::string to =
            (dot == std::string::npos ? "" : node->path.substr(0, dot + 1)) + arg(lines, 2);
        if (tree_find(tree, to) != nullptr) return devreg_reply(kw, -4, "Node already exists.", "");
        copy_subtree(tree, node->path, to);
        return devreg_reply(kw, 0, "", "");
    }
    if (cmd == "appendnode" || cmd == "subtractnode" || cmd == "addmissingnode") {
        devreg_node *other = tree_find(tree, arg(lines, 2));
        if (other == nullptr) return no_node(kw, arg(lines, 2));
        // A copy of the other node's values is walked, so AppendNode of a node onto itself does
        // not loop over a list it is growing.
        auto others = other->values;
        for (auto &v : others) {
            std::string *mine = tree_value(node, v.first);
            // AppendNode sets every value, overwriting matches; AddMissingNode sets only names the
            // node lacks; SubtractNode removes every name the other node has.
            if (cmd == "appendnode" || (cmd == "addmissingnode" && mine == nullptr)) {
                tree_set(tree, node, v.first, v.second);
            } else if (cmd == "subtractnode" && mine != nullptr) {
                std::string name = lower(v.first);
                node->values.erase(
                    std::remove_if(node->values.begin(), node->values.end(),
                                   [&](const std::pair<std::string, std::string> &p) {
                                       return lower(p.first) == name;
                                   }),
                    node->values.end());
            }
        }
        return devreg_reply(kw, 0, "", "");
    }
    if (cmd == "enumnodes") {
        auto subs = children(tree, path);
        size_t i = static_cast<size_t>(std::atol(arg(lines, 2).c_str()));
        if (i >= subs.size()) return devreg_reply(kw, -2, "No more sub-nodes.", "");
        std::string payload = last_label(subs[i]->path) + "\n";
        // For a version of at least 20050310 each entry also carries the child's value count.
        if (tree->version >= 20050310) payload += std::to_string(subs[i]->values.size()) + "\n";
        return devreg_reply(kw, 0, "", payload);
    }
    if (cmd == "directory") {
        // first: a name prefix (empty: all); number: at most that many lines.
        std::string prefix = lower(arg(lines, 2));
        long limit = std::atol(arg(lines, 4).c_str());
        std::string payload;
        long n = 0;
        // A name is taken when it starts with the prefix, ignoring case, and the limit (zero or
        // less: none) is not yet reached; children are listed before values and share one count.
        auto take = [&](const std::string &name) {
            return lower(name).compare(0, prefix.size(), prefix) == 0 && (limit <= 0 || n < limit);
        };
        for (devreg_node *sub : children(tree, path)) {
            if (!take(last_label(sub->path))) continue;
            payload += "1," + last_label(sub->path) + "," + sub->path + "," +
                       std::to_string(sub->values.size()) + "\n";
            ++n;
        }
        for (auto &v : node->values) {
            if (!take(v.first)) continue;
            payload += "2," + v.first + "," + v.second + "\n";
            ++n;
        }
        // The status is the number of lines written.
        return devreg_reply(kw, n, "", payload);
    }
    if (cmd == "enumtree") {
        std::string payload;
        tree_lines(tree, node, &payload);
        return devreg_reply(kw, 0, "", payload);
    }
    // Unknown commands answer -99, naming the command as the caller spelled it.
    return devreg_reply(kw, -99, "Unknown command '" + command + "'.", "");
}
