// devregsrv - a development registry server: an in-memory tree of dotted
// node paths with named text values, answering the registry line protocol on
// a loopback port. It runs on a thread of its own, inside a test program or
// as the small devregsrv program. It serves one connection at a time.
#pragma once

#include <string>
#include <vector>

struct devreg_server;

// Starts listening on the loopback address of family 4 or 6 (port 0: any
// free port). version is what Login reports: 0 gives status 0, anything else
// status -30 with the version in the message line. nullptr on failure.
devreg_server *devreg_start(int family, int port, long version);
void devreg_stop(devreg_server *server);
int devreg_port(const devreg_server *server);
void devreg_set_version(devreg_server *server, long version);

// What to do with the next request of one command word (matched ignoring
// case). "before" goes out first; then the normal reply, or "replacement"
// when has_replacement; then "after"; then the connection is kept, stalled
// (nothing more is sent or answered until the client reconnects) or dropped.
enum devreg_then { DEVREG_KEEP = 0, DEVREG_STALL, DEVREG_DROP };
struct devreg_script {
    std::string command;
    std::string before;
    bool has_replacement = false;
    std::string replacement;
    std::string after;
    devreg_then then = DEVREG_KEEP;
};
void devreg_add_script(devreg_server *server, const devreg_script &script);

// Every complete request received (SOH to EOT, both included), oldest first.
std::vector<std::string> devreg_requests(devreg_server *server);
std::string devreg_last_request(devreg_server *server);
void devreg_clear_requests(devreg_server *server);
// The root last set with SetRoot ("" before).
std::string devreg_root(devreg_server *server);
// Number of connections accepted so far.
int devreg_connections(devreg_server *server);

// Direct access to the tree.
void devreg_set_value(devreg_server *server, const std::string &node, const std::string &name,
                      const std::string &value);
// false when the node or value is missing.
bool devreg_get_value(devreg_server *server, const std::string &node, const std::string &name,
                      std::string *value);
bool devreg_node_exists(devreg_server *server, const std::string &node);
void devreg_clear_tree(devreg_server *server);

// A framed reply: SOH keyword LF status LF [message LF] payload EOT.
std::string devreg_reply(const std::string &keyword, long status, const std::string &message,
                         const std::string &payload);
