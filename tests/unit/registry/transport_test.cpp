// Transport and login against the development registry server over TCP.
#include <cstdlib>
#include <string>

#include "platform/host_identity.h"
#include "platform/system.h"
#include "tests/unit/registry/devreg_fixture.h"

namespace {

// Old servers get a root built from this name, so the expected SetRoot text is taken from the same
// call the client makes.
std::string computer_name() {
    char name[16] = "";
    hostid_computer_name(name, sizeof name);
    return name;
}

// Against a server that reports a nonzero version, the reply's message line holds that version,
// which is both stored as the server version and left as the last error text.
TEST_F(DevRegTest, LoginSendsUserAndClientVersionAndTakesVersionFromMessageLine) {
    ASSERT_EQ(Login(address().c_str(), 0, 2, "tester"), 0) << reg_last_error();
    auto requests = devreg_requests(server);
    ASSERT_EQ(requests.size(), 1u); // new servers get no SetRoot
    EXPECT_EQ(requests[0], framed("Login\ntester\n20060412\n"));
    EXPECT_EQ(reg_server_version(), 20060412);
    EXPECT_STREQ(reg_last_error(), "20060412");
    EXPECT_EQ(reg_is_connected(), 1);
}

// Version 0 marks an old server: login then sends a SetRoot as its second request.
TEST_F(DevRegTest, OldServerGetsDefaultRootAndNoNewerCommands) {
    struct Case {
        std::string server; // "" means the loopback address with the port apart
        std::string root;
    };
    const std::string port = std::to_string(devreg_port(server));
    // Loopback names, in any case, root under the computer name; a text that carries a port roots
    // under that host:port text as written.
    const Case cases[] = {
        {"localhost", "hosts." + computer_name()},
        {"LocalHost", "hosts." + computer_name()},
        {"127.0.0.1", "hosts." + computer_name()},
        {"127.0.0.1:" + port, "hosts.127.0.0.1:" + port},
    };
    devreg_set_version(server, 0);
    for (const Case &c : cases) {
        devreg_clear_requests(server);
        // The port argument is 0 whenever the text already holds a port, so the text's port is the
        // one used.
        ASSERT_EQ(Login(c.server.c_str(),
                        c.server.find(':') == std::string::npos ? devreg_port(server) : 0, 2,
                        "tester"),
                  0)
            << c.server << ": " << reg_last_error();
        EXPECT_EQ(reg_server_version(), 0);
        auto requests = devreg_requests(server);
        ASSERT_EQ(requests.size(), 2u) << c.server;
        EXPECT_EQ(requests[1], framed("SetRoot\n" + c.root + "\n")) << c.server;
    }
    // On an old server these two calls fail with -11 on the client side: the request count is
    // unchanged afterwards.
    size_t before = request_count();
    EXPECT_EQ(GetValueLength("a", "b"), -11);
    EXPECT_STREQ(reg_last_error(), "[GetValueLength] is not supported by this server.");
    EXPECT_EQ(GetNodeModTime("a"), -11);
    EXPECT_STREQ(reg_last_error(), "[GetNodeModTime] is not supported by this server.");
    EXPECT_EQ(request_count(), before);
}

TEST_F(DevRegTest, LoginTimeoutAndUserDefaults) {
    struct Case {
        int timeout;
        const char *env; // REGTIMEOUT, nullptr: unset
        int expected;
    };
    // A positive timeout argument wins, as 7 and 4 show; with 0 or -1, every listed REGTIMEOUT
    // value, including "3", "abc", "0" and unset, ends at 3.
    const Case cases[] = {{7, "3", 7},  {0, "3", 3},     {0, "abc", 3},
                          {-1, "0", 3}, {0, nullptr, 3}, {4, nullptr, 4}};
    for (const Case &c : cases) {
        env_set("REGTIMEOUT", c.env);
        ASSERT_EQ(Login(address().c_str(), 0, c.timeout, "tester"), 0) << reg_last_error();
        EXPECT_EQ(reg_get_timeout(), c.expected) << c.timeout << " " << (c.env ? c.env : "unset");
    }
    env_set("REGTIMEOUT", nullptr);

    char account[20];
    // A null user name falls back to the account name, so the expected Login line is built from
    // the same lookup.
    if (hostid_user_name(account, sizeof account) != 0) GTEST_SKIP() << "no account name";
    devreg_clear_requests(server);
    ASSERT_EQ(Login(address().c_str(), 0, 2, nullptr), 0) << reg_last_error();
    EXPECT_EQ(devreg_requests(server)[0],
              framed("Login\n" + std::string(account) + "\n20060412\n"));
}

TEST_F(DevRegTest, LoginFailuresDisconnect) {
    // A negative LoginRet status is returned, its message becomes the error text, and the
    // connection is closed.
    script_reply("Login", devreg_reply("LoginRet", -7, "Access denied for tester", ""));
    EXPECT_EQ(Login(address().c_str(), 0, 2, "tester"), -7);
    EXPECT_STREQ(reg_last_error(), "Access denied for tester");
    EXPECT_EQ(reg_is_connected(), 0);

    // An empty user name is refused with -10 and its own message.
    EXPECT_EQ(Login(address().c_str(), 0, 2, ""), -10);
    EXPECT_STREQ(reg_last_error(), "Missing user name.");

    // A failing SetRoot on an old server also fails the whole login with SetRoot's status and
    // leaves no connection.
    devreg_set_version(server, 0);
    script_reply("SetRoot", devreg_reply("SetRootRet", -4, "No such host", ""));
    EXPECT_EQ(Login(address().c_str(), 0, 2, "tester"), -4);
    EXPECT_EQ(reg_is_connected(), 0);
}

TEST_F(DevRegTest, ServerTextRules) {
    const std::string port = std::to_string(devreg_port(server));
    struct Case {
        std::string text;
        int port;
        int result;
        std::string error;
    };
    // Each rejected text is quoted back in the error; an empty host before the colon and trailing
    // text after a valid port are both accepted.
    const Case cases[] = {
        {"myhost:999", 0, -10, "invalid host:port formatted string: 'myhost:999'"},
        {"127.0.0.1:0999", 0, -10, "invalid host:port formatted string: '127.0.0.1:0999'"},
        {"127.0.0.1:", 0, -10, "invalid host:port formatted string: '127.0.0.1:'"},
        {"127.0.0.1:x", 0, -10, "invalid host:port formatted string: '127.0.0.1:x'"},
        {":" + port, 0, 0, ""},
        {"127.0.0.1:" + port, 0, 0, ""},
        {"127.0.0.1:" + port + "junk", 0, 0, ""},
        {"127.0.0.1", devreg_port(server), 0, ""},
        // The port argument wins over the text's port.
        {"127.0.0.1:1001", devreg_port(server), 0, ""},
    };
    for (const Case &c : cases) {
        // Setting a stale text first shows that a failure replaces the error text.
        reg_set_error("stale");
        EXPECT_EQ(reg_connect(c.text.c_str(), c.port), c.result) << c.text;
        if (c.result != 0) {
            EXPECT_EQ(std::string(reg_last_error()), c.error) << c.text;
        }
        EXPECT_EQ(reg_is_connected(), c.result == 0 ? 1 : 0) << c.text;
        // Disconnecting after every case keeps the connected check on the next case about that
        // case alone.
        reg_disconnect();
    }
}

TEST_F(DevRegTest, UnknownHostAndRefusedPort) {
    // An empty label fails in the resolver itself, without asking a name server.
    EXPECT_EQ(reg_connect("no-such..host:1500", 0), -10);
    std::string error = reg_last_error();
    // The resolver failure text begins with an error code and then names the host exactly as
    // given.
    EXPECT_EQ(error.rfind("Error Code: ", 0), 0u) << error;
    EXPECT_NE(error.find(" Hostname 'no-such..host' not recognised"), std::string::npos) << error;

    // A port nobody listens on: take one from a server that has gone.
    devreg_server *gone = devreg_start(4, 0, 0);
    ASSERT_NE(gone, nullptr);
    int port = devreg_port(gone);
    devreg_stop(gone);
    // A refused connection fails with -10, names the host, and leaves the client disconnected.
    EXPECT_EQ(reg_connect("127.0.0.1", port), -10);
    EXPECT_STREQ(
        reg_last_error(),
        "Connection refused to host: 127.0.0.1.  Is the service running on this machine ?");
    EXPECT_EQ(reg_is_connected(), 0);
}

// With port 0 and no service entry the client falls back to 1390; one SetValues proves a request
// reached this server over one connection.
TEST(RegistryTransport, DefaultPortIs1390WithoutServiceEntry) {
    devreg_server *server = devreg_start(4, 1390, 20060412);
    if (server == nullptr) GTEST_SKIP() << "port 1390 is taken on this machine";
    EXPECT_EQ(reg_connect("127.0.0.1", 0), 0) << reg_last_error();
    EXPECT_EQ(SetValues("a", "b", "c"), 0) << reg_last_error();
    EXPECT_EQ(devreg_connections(server), 1);
    reg_disconnect();
    devreg_stop(server);
}

TEST(RegistryTransport, Ipv6PreferenceChoosesTheFamily) {
    devreg_server *v6 = devreg_start(6, 0, 20060412);
    if (v6 == nullptr) GTEST_SKIP() << "no IPv6 loopback";
    // Both servers share one port number, so only the address family the client picks decides
    // which one counts the connection.
    devreg_server *v4 = devreg_start(4, devreg_port(v6), 20060412);
    if (v4 == nullptr) {
        devreg_stop(v6);
        GTEST_SKIP() << "IPv4 port taken";
    }
    struct Case {
        const char *value; // nullptr: unset
        bool ipv6;
    };
    // ON, On, true, Enable, GO, 1 and 01 choose IPv6; 2, off, yes, the empty string and unset
    // choose IPv4.
    const Case cases[] = {{nullptr, false}, {"On", true},   {"ON", true},   {"true", true},
                          {"Enable", true}, {"GO", true},   {"1", true},    {"01", true},
                          {"2", false},     {"off", false}, {"yes", false}, {"", false}};
    // No host: the resolver gives the loopback address of both families.
    const std::string text = ":" + std::to_string(devreg_port(v6));
    for (const Case &c : cases) {
        env_set("QUILLMARK_IPV6", c.value);
        int before6 = devreg_connections(v6), before4 = devreg_connections(v4);
        ASSERT_EQ(reg_connect(text.c_str(), 0), 0) << reg_last_error();
        // Each connect is followed by a request, and exactly one of the two servers must count one
        // new connection.
        ASSERT_EQ(SetValues("a", "b", "c"), 0) << reg_last_error();
        EXPECT_EQ(devreg_connections(v6) - before6, c.ipv6 ? 1 : 0)
            << (c.value ? c.value : "unset");
        EXPECT_EQ(devreg_connections(v4) - before4, c.ipv6 ? 0 : 1)
            << (c.value ? c.value : "unset");
        reg_disconnect();
    }
    env_set("QUILLMARK_IPV6", nullptr);
    devreg_stop(v4);
    devreg_stop(v6);
}

TEST_F(DevRegTest, ReplyIsFoundBehindStrayBytesNotificationsAndOtherKeywords) {
    login();
    devreg_set_value(server, "n", "v", "42");
    // Stray bytes ending in EOT, RegUpdate notifications, a reply to another command, a frame
    // whose keyword was damaged, and a bare EOT are each scripted for GetValue; the real
    // GetValueRet is still found and 42 read.
    const std::string noise[] = {
        "garbage\nmore\x04",
        framed("RegUpdate\n0\nsettings.relaybase\nDebugMode\n"),
        framed("RegUpdate\n-1\n"),
        framed("SetValuesRet\n0\n"),
        framed("getvalueret\n-3\nbogus\n").substr(0, 5) + "x\n0\n\x04",
        "\x04\n\n" + framed("EvalExprRet\n1\n") + "zz",
    };
    for (const std::string &n : noise) {
        script("GetValue", n);
        char buffer[16];
        EXPECT_EQ(GetValue("n", "v", buffer, sizeof buffer), 0) << reg_last_error();
        EXPECT_STREQ(buffer, "42");
    }
    // Keywords compare without case.
    script_reply("GetValue", framed("GETVALUERET\n0\nv\n7\n"));
    char buffer[16];
    EXPECT_EQ(GetValue("n", "v", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "7");
}

TEST_F(DevRegTest, NegativeStatusMessageLine) {
    login();
    struct Case {
        std::string reply;
        int status;
        std::string error;
    };
    // For a negative status the next line becomes the error text even when it is a number; an
    // empty or absent line leaves it empty, and a positive status also clears the stale text.
    const Case cases[] = {
        {framed("NodeExistRet\n-30\n12345\n"), -30, "12345"},
        {framed("NodeExistRet\n-6\nServer says no\n"), -6, "Server says no"},
        {framed("NodeExistRet\n-6\n\n"), -6, ""},
        {framed("NodeExistRet\n-6\n"), -6, ""},
        {framed("NodeExistRet\n3\n"), 3, ""},
    };
    for (const Case &c : cases) {
        reg_set_error("stale");
        script_reply("NodeExist", c.reply);
        EXPECT_EQ(NodeExist("a"), c.status);
        EXPECT_EQ(std::string(reg_last_error()), c.error);
    }
}

TEST_F(DevRegTest, LongRequestGoesOutInSeveralBlocks) {
    login();
    // Cycling letters over 3000 bytes let any dropped or reordered block show up as a mismatch in
    // both the request and the stored value.
    std::string value(3000, 'x');
    for (size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(SetValues("big.node", "blob", value.c_str()), 0) << reg_last_error();
    EXPECT_EQ(devreg_last_request(server), framed("SetValues\nbig.node\nblob\n" + value + "\n"));
    std::string stored;
    ASSERT_TRUE(devreg_get_value(server, "big.node", "blob", &stored));
    EXPECT_EQ(stored, value);

    // A reply longer than the 256-byte receive buffer comes back whole.
    std::vector<char> buffer(4000);
    ASSERT_EQ(GetValue("big.node", "blob", buffer.data(), static_cast<int>(buffer.size())), 0);
    EXPECT_EQ(std::string(buffer.data()), value);
}

TEST_F(DevRegTest, OverlongLineIsCutAndReported) {
    login();
    devreg_set_value(server, "n", "v", "0123456789abcdef");
    // Eight bytes hold seven characters and the terminator, so "0123456" is kept and the status
    // stays 0 while the error text reports the overflow.
    char buffer[8];
    reg_clear_error();
    EXPECT_EQ(GetValue("n", "v", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "0123456");
    EXPECT_STREQ(reg_last_error(), "ReadLine() - Buffer overflowed!");
    // The rest of the line was dropped: the next reply is read cleanly.
    EXPECT_EQ(NodeExist("n"), 1);
}

TEST_F(DevRegTest, StalledServerTimesOut) {
    login();
    // The stalled server sends only the start of a frame and then nothing, so the read has to end
    // by timeout.
    script_reply("NodeExist", "\x01NodeExistRet\n", DEVREG_STALL);
    // With timeout 1 the call gives up with -10 and the timeout text.
    reg_set_timeout(1);
    EXPECT_EQ(NodeExist("n"), -10);
    EXPECT_STREQ(reg_last_error(), "Timeout while waiting for registry server to send data.");
}

TEST_F(DevRegTest, DroppedConnectionNeedsNewLogin) {
    login();
    // The server closes after a partial frame: -10, the lost-connection text, and the client
    // marked disconnected.
    script_reply("NodeExist", "\x01NodeExistRet\n", DEVREG_DROP);
    EXPECT_EQ(NodeExist("n"), -10);
    EXPECT_STREQ(reg_last_error(), "Connection with the registry server lost.");
    EXPECT_EQ(reg_is_connected(), 0);
    // Down: operations fail without touching the error text; SetRoot says -5.
    EXPECT_EQ(SetValues("a", "b", "c"), -10);
    EXPECT_STREQ(reg_last_error(), "Connection with the registry server lost.");
    EXPECT_EQ(SetRoot("x"), -5);
    // A fresh login restores service; node "n" was never created, so NodeExist gives 0.
    login();
    EXPECT_EQ(NodeExist("n"), 0);
}

TEST(RegistryTransport, ReadPairAndLineCodesAfterFailure) {
    reg_disconnect();
    char a[8], b[8];
    // With no connection, pair and reply reads give -10 while ReadLine uses its own -1.
    EXPECT_EQ(reg_read_pair(a, sizeof a, b, sizeof b), -10);
    EXPECT_EQ(ReadLine(a, sizeof a), -1);
    EXPECT_EQ(reg_read_reply("XRet"), -10);
}

TEST_F(DevRegTest, ReadLineTerminatorsAndPairs) {
    login();
    // Raw reply bytes read piece by piece through the transport.
    script_reply("NodeExist", framed("NodeExistRet\n0\nfirst\nsecond\x01third\x04") + "\n");
    ASSERT_EQ(NodeExist("n"), 0);
    char a[16], b[16];
    EXPECT_EQ(ReadLine(a, sizeof a), REG_LINE_LF);
    EXPECT_STREQ(a, "first");
    EXPECT_EQ(ReadLine(a, sizeof a), REG_LINE_SOH);
    EXPECT_STREQ(a, "second");
    EXPECT_EQ(ReadLine(a, sizeof a), REG_LINE_EOT);
    EXPECT_STREQ(a, "third");
    // The two skipped lines end at the remaining EOT and at the newline sent after the frame.
    EXPECT_EQ(reg_skip_line(), REG_LINE_EOT);
    EXPECT_EQ(reg_skip_line(), REG_LINE_LF);

    struct Case {
        std::string payload;
        int result;
    };
    // Key and value on two lines, or split by SOH, give 0; an EOT in place of a key gives -2; a
    // value ended by EOT or SOH gives -10.
    const Case cases[] = {
        {"n\nv\n", 0}, {"\x04", -2}, {"n\x01v\n", 0}, {"n\nv\x04", -10}, {"n\nv\x01", -10},
    };
    for (const Case &c : cases) {
        script_reply("NodeExist", framed("NodeExistRet\n0\n" + c.payload));
        ASSERT_EQ(NodeExist("n"), 0);
        EXPECT_EQ(reg_read_pair(a, sizeof a, b, sizeof b), c.result) << c.payload;
    }
}

} // namespace
