// devreg_fixture - a development registry server per test and a logged-in
// client session against it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "registry/registry.h"
#include "tests/tools/devregsrv/devregsrv.h"

// Wraps a message body in the SOH and EOT bytes that frame every request and reply the tests
// compare.
inline std::string framed(const std::string &body) {
    return "\x01" + body + "\x04";
}

// Each test starts a new server. TearDown disconnects the client before stopping the server, so no
// session outlives its server.
class DevRegTest : public ::testing::Test {
  protected:
    devreg_server *server = nullptr;
    // This is the version the server reports by default. login() can set another version before
    // connecting.
    long server_version = 20060412;

    void SetUp() override {
        server = devreg_start(4, 0, server_version);
        ASSERT_NE(server, nullptr);
    }
    void TearDown() override {
        reg_disconnect();
        devreg_stop(server);
    }
    // The server is reached on the loopback address at whatever port it reports.
    std::string address() const { return "127.0.0.1:" + std::to_string(devreg_port(server)); }
    // Logs in with a short timeout and forgets the login's own requests.
    void login(long version = 20060412) {
        // The version is set before Login, so the new session sees the version under test.
        devreg_set_version(server, version);
        ASSERT_EQ(Login(address().c_str(), 0, 2, "tester"), 0) << reg_last_error();
        devreg_clear_requests(server);
    }
    size_t request_count() { return devreg_requests(server).size(); }
    // script registers a step for command with the given before text. script_reply instead makes
    // the server send the given bytes as its reply. then chooses what happens to the step
    // afterwards, and defaults to DEVREG_KEEP.
    void script(const std::string &command, const std::string &before,
                devreg_then then = DEVREG_KEEP) {
        devreg_script s;
        s.command = command;
        s.before = before;
        s.then = then;
        devreg_add_script(server, s);
    }
    void script_reply(const std::string &command, const std::string &reply,
                      devreg_then then = DEVREG_KEEP) {
        devreg_script s;
        s.command = command;
        s.has_replacement = true;
        s.replacement = reply;
        s.then = then;
        devreg_add_script(server, s);
    }
};
