// devregsrv - the development registry server's connection loop: framing,
// scripted misbehaviour (stray bytes, notifications, wrong keywords, stalls,
// dropped connections) and the request log.
#include "tests/tools/devregsrv/devregsrv.h"

#include <atomic>
#include <cctype>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/net_client.h"
#include "tests/tools/devregsrv/registry_tree.h"

// State shared by the accept thread and the calling thread. The listener, port and thread are set
// once in devreg_start before the thread runs; everything after mutex is read and written only
// while it is held.
struct devreg_server {
    socket_handle listener = INVALID_SOCKET_HANDLE;
    int port = 0;
    // Set by devreg_stop; both loops test it at least once every POLL_MS, so a stop waits at most
    // about one poll interval for them to notice.
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::mutex mutex; // guards everything below
    devreg_tree tree;
    // Scripts are used in the order they were added, each one only once: handle_request removes
    // the first one whose command matches.
    std::deque<devreg_script> scripts;
    // Raw requests as received, framing bytes included, logged even when a script replaces the
    // answer.
    std::vector<std::string> requests;
    int connections = 0;
};

namespace {

constexpr int POLL_MS = 50;
constexpr char SOH = 0x01, EOT = 0x04, LF = 0x0A;

std::string lower(const std::string &s) {
    std::string out = s;
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A send may write only part of the data, so the loop resends the rest; false as soon as a send
// returns zero or less.
bool send_all(socket_handle s, const std::string &data) {
    size_t sent = 0;
    while (sent < data.size()) {
        int n = netc_send(s, data.data() + sent, static_cast<int>(data.size() - sent));
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Precondition: request begins with SOH and ends with EOT (serve_connection only passes such
// frames), so it has at least two bytes. Example: SOH "GetValue\nA.B\nName" EOT gives {"GetValue",
// "A.B", "Name"}; a trailing LF adds no empty line, but two LFs in a row add one.
std::vector<std::string> split_request(const std::string &request) {
    // request: SOH line LF line LF ... EOT
    std::vector<std::string> lines;
    std::string body = request.substr(1, request.size() - 2);
    size_t start = 0;
    for (;;) {
        size_t lf = body.find(LF, start);
        if (lf == std::string::npos) break;
        lines.push_back(body.substr(start, lf - start));
        start = lf + 1;
    }
    // A last line with no LF after it is still kept.
    if (start < body.size()) lines.push_back(body.substr(start));
    return lines;
}

// Answers one request; false when the connection is to end (dropped, stalled
// or shut down).
bool handle_request(devreg_server *server, socket_handle s, const std::string &request,
                    bool *stalled) {
    std::vector<std::string> lines = split_request(request);
    std::string command = lines.empty() ? std::string() : lines[0];
    devreg_script script;
    bool scripted = false;
    std::string reply;
    bool close_after = false;
    {
        // One lock covers logging, script lookup and the tree answer. It is released before
        // sending, so a slow client never blocks the test thread's calls.
        std::lock_guard<std::mutex> hold(server->mutex);
        server->requests.push_back(request);
        // Command words are compared in lower case, so a "login" script also matches "LOGIN".
        for (auto it = server->scripts.begin(); it != server->scripts.end(); ++it) {
            if (lower(it->command) == lower(command)) {
                script = *it;
                scripted = true;
                server->scripts.erase(it);
                break;
            }
        }
        // Without a replacement the tree still answers, so its side effects (SetValues, Counter
        // and so on) happen even when before or after text is added.
        if (!scripted || !script.has_replacement)
            reply = tree_answer(&server->tree, lines, &close_after);
        else
            reply = script.replacement;
    }
    // An unscripted request gets just the reply; a scripted one sends before, reply and after as
    // one write.
    std::string out = (scripted ? script.before : "") + reply + (scripted ? script.after : "");
    if (!send_all(s, out)) return false;
    // A drop happens only after the bytes went out, so the client sees the reply and then the
    // close.
    if (scripted && script.then == DEVREG_DROP) return false;
    if (scripted && script.then == DEVREG_STALL) *stalled = true;
    // close_after is set only by the tree's Shutdown answer.
    return !close_after;
}

void serve_connection(devreg_server *server, socket_handle s) {
    std::string pending;
    bool stalled = false;
    char chunk[512];
    while (!server->stopping) {
        // Zero loops back so stopping is checked again; a negative result ends the connection.
        int w = netc_wait(s, 0, POLL_MS);
        if (w == 0) continue;
        if (w < 0) break;
        int n = netc_recv(s, chunk, sizeof chunk);
        if (n <= 0) break;
        // Once stalled, input is still drained but never framed or answered, until the peer closes
        // or the server stops.
        if (stalled) continue; // read and ignore until the client gives up
        pending.append(chunk, static_cast<size_t>(n));
        for (;;) {
            size_t soh = pending.find(SOH);
            // Bytes that come before any SOH are dropped; with no SOH at all the whole buffer is.
            if (soh == std::string::npos) {
                pending.clear();
                break;
            }
            size_t eot = pending.find(EOT, soh);
            // A frame with no EOT yet is kept from its SOH onward and completed by later chunks.
            if (eot == std::string::npos) {
                pending.erase(0, soh);
                break;
            }
            // Several requests in one chunk are answered in order, each including its SOH and EOT.
            std::string request = pending.substr(soh, eot - soh + 1);
            pending.erase(0, eot + 1);
            if (!handle_request(server, s, request, &stalled)) return;
            // After a stall, whatever is left in the buffer is never answered.
            if (stalled) break;
        }
    }
}

// Connections are served one after another on this thread: a second client is not accepted until
// the first ends.
void accept_loop(devreg_server *server) {
    while (!server->stopping) {
        // Any result other than 1 means no connection is ready, so the loop just retries.
        if (netc_wait(server->listener, 0, POLL_MS) != 1) continue;
        socket_handle s = netc_accept(server->listener);
        if (s == INVALID_SOCKET_HANDLE) continue;
        {
            std::lock_guard<std::mutex> hold(server->mutex);
            server->connections++;
        }
        serve_connection(server, s);
        netc_close(s);
    }
}

} // namespace

// The message line is written only for a negative status. Example: ("LoginRet", -30, "7", "")
// gives SOH "LoginRet\n-30\n7\n" EOT; status 0 with payload "x\n" gives SOH "LoginRet\n0\nx\n"
// EOT.
std::string devreg_reply(const std::string &keyword, long status, const std::string &message,
                         const std::string &payload) {
    std::string out(1, SOH);
    out += keyword + "\n" + std::to_string(status) + "\n";
    if (status < 0) out += message + "\n";
    out += payload;
    out += EOT;
    return out;
}

// Each successful netc_startup is paired with netc_cleanup, here on failure or later in
// devreg_stop. The bound port is written to server->port, so a request for port 0 reports the real
// one.
devreg_server *devreg_start(int family, int port, long version) {
    if (netc_startup() != 0) return nullptr;
    devreg_server *server = new devreg_server;
    server->tree.version = version;
    server->listener = netc_listen_loopback(family, port, &server->port);
    if (server->listener == INVALID_SOCKET_HANDLE) {
        delete server;
        netc_cleanup();
        return nullptr;
    }
    server->thread = std::thread(accept_loop, server);
    return server;
}

// Order matters: the listener is closed and the server deleted only after join, because the accept
// thread uses both until it returns.
void devreg_stop(devreg_server *server) {
    if (server == nullptr) return;
    server->stopping = true;
    server->thread.join();
    netc_close(server->listener);
    delete server;
    netc_cleanup();
}

// No lock is taken: the port is set before the thread starts and never changes.
int devreg_port(const devreg_server *server) {
    return server->port;
}

void devreg_set_version(devreg_server *server, long version) {
    std::lock_guard<std::mutex> hold(server->mutex);
    server->tree.version = version;
}

void devreg_add_script(devreg_server *server, const devreg_script &script) {
    std::lock_guard<std::mutex> hold(server->mutex);
    server->scripts.push_back(script);
}

std::vector<std::string> devreg_requests(devreg_server *server) {
    std::lock_guard<std::mutex> hold(server->mutex);
    return server->requests;
}

std::string devreg_last_request(devreg_server *server) {
    std::lock_guard<std::mutex> hold(server->mutex);
    return server->requests.empty() ? std::string() : server->requests.back();
}

void devreg_clear_requests(devreg_server *server) {
    std::lock_guard<std::mutex> hold(server->mutex);
    server->requests.clear();
}

std::string devreg_root(devreg_server *server) {
    std::lock_guard<std::mutex> hold(server->mutex);
    return server->tree.root;
}

int devreg_connections(devreg_server *server) {
    std::lock_guard<std::mutex> hold(server->mutex);
    return server->connections;
}

void devreg_set_value(devreg_server *server, const std::string &node, const std::string &name,
                      const std::string &value) {
    std::lock_guard<std::mutex> hold(server->mutex);
    tree_set(&server->tree, tree_make(&server->tree, node), name, value);
}

bool devreg_get_value(devreg_server *server, const std::string &node, const std::string &name,
                      std::string *value) {
    std::lock_guard<std::mutex> hold(server->mutex);
    devreg_node *n = tree_find(&server->tree, node);
    std::string *v = n != nullptr ? tree_value(n, name) : nullptr;
    if (v == nullptr) return false;
    *value = *v;
    return true;
}

bool devreg_node_exists(devreg_server *server, const std::string &node) {
    std::lock_guard<std::mutex> hold(server->mutex);
    return tree_find(&server->tree, node) != nullptr;
}

// Only the nodes are removed; the clock keeps counting, so later mod times still rise.
void devreg_clear_tree(devreg_server *server) {
    std::lock_guard<std::mutex> hold(server->mutex);
    server->tree.nodes.clear();
}
