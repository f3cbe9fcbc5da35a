// registry_tree - the development server's node tree and the meaning it
// gives to each command.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

struct devreg_node {
    std::string path;                                        // as first spelled
    std::vector<std::pair<std::string, std::string>> values; // in order of creation
    long mod_time = 0;
};

struct devreg_tree {
    std::map<std::string, devreg_node> nodes; // by lower-case path
    std::string root;
    long version = 20060412;
    long clock = 1000; // advances with every change
};

devreg_node *tree_find(devreg_tree *tree, const std::string &path);
devreg_node *tree_make(devreg_tree *tree, const std::string &path);
std::string *tree_value(devreg_node *node, const std::string &name);
void tree_set(devreg_tree *tree, devreg_node *node, const std::string &name,
              const std::string &value);

// Answers one request (its lines: the command word, then the arguments).
// Sets *close_after when the connection is to end after the reply.
std::string tree_answer(devreg_tree *tree, const std::vector<std::string> &lines,
                        bool *close_after);
