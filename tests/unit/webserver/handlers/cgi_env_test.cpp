// The environment block of a CGI program: order, limits and layout.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "unit/webserver/cgi_fixture.h"
#include "webserver/handlers/cgi_env.h"

using cgi_test::captured_log;

namespace {

// Copies the texts from vars up to the first null pointer, so it relies on the list ending with a
// null entry; expect_consistent checks that entry through nvars.
std::vector<std::string> kept_vars(const cgi_env_block &block) {
    std::vector<std::string> out;
    for (int i = 0; block.vars[i] != nullptr; i++) {
        out.push_back(block.vars[i]);
    }
    return out;
}

// The vars list and the contiguous texts must describe the same variables.
void expect_consistent(const cgi_env_block &block) {
    // Each text in buf ends with its own NUL, and one more NUL right after the last text closes
    // the block, so the walk stops at the first empty text.
    std::vector<std::string> from_buf;
    const char *p = block.buf;
    while (*p != '\0') {
        from_buf.push_back(p);
        p += strlen(p) + 1;
    }
    // len counts every text with its terminator plus the closing NUL: for "A=1\0B=2\0\0" the loop
    // stops with p at offset 8, so len must be 9.
    EXPECT_EQ(p + 1 - block.buf, block.len);
    EXPECT_EQ(from_buf, kept_vars(block));
    // After prepare_cgi_environment, nvars also counts the closing null entry, so two kept texts
    // mean nvars is 3.
    EXPECT_EQ(static_cast<int>(from_buf.size()) + 1, block.nvars);
}

// method and uri are arrays inside the struct, so the request_info pointers set in the constructor
// point into the object itself; a test can overwrite method in place with strcpy, as the POST test
// does.
struct request {
    cgi_test::server srv;
    // With '/' as separator, root is "/srv/www" and path is "/srv/www/cgi-bin/t.cgi", so
    // SCRIPT_NAME is expected to be "/cgi-bin/t.cgi".
    std::string root = std::string(1, PLATFORM_SEPARATOR) + "srv" + PLATFORM_SEPARATOR + "www";
    std::string path = root + PLATFORM_SEPARATOR + "cgi-bin" + PLATFORM_SEPARATOR + "t.cgi";
    char method[8] = "GET";
    char uri[32] = "/cgi-bin/t.cgi";

    request() {
        srv.set(OPT_ROOT, root.c_str());
        // The tests expect this realm value as SERVER_NAME, the first variable of every block.
        srv.set(OPT_AUTH_REALM, "corvane.example");
        websvr_connection *c = srv.conn.get();
        // The local port 8080 and the remote address are stored in network order; the GET test
        // expects them back as SERVER_PORT=8080 and REMOTE_ADDR=127.0.0.1.
        c->client.lsa.sin.port = host_to_net16(8080);
        c->client.rsa.sin.addr = host_to_net32(0x7f000001);
        c->request_info.request_method = method;
        c->request_info.uri = uri;
        c->request_info.remote_port = 40000;
    }
    // Only the pointers are stored, so name and value must stay alive until prepare runs; headers
    // keep the order in which they were added, and that order reappears in the HTTP_ variables.
    void add_header(const char *name, const char *value) {
        websvr_request_info &ri = srv.conn->request_info;
        ri.http_headers[ri.num_headers].name = const_cast<char *>(name);
        ri.http_headers[ri.num_headers].value = const_cast<char *>(value);
        ri.num_headers++;
    }
    // Every block built through here is also checked for agreement between vars and buf before its
    // texts are returned in order.
    std::vector<std::string> prepare(cgi_env_block *block) {
        prepare_cgi_environment(srv.conn.get(), path.c_str(), block);
        expect_consistent(*block);
        return kept_vars(*block);
    }
};

// A process variable goes into the expected list only when it is set in the test's own
// environment, so the expectation holds whether or not PATH, COMSPEC and the others exist.
void add_server_var(std::vector<std::string> *v, const char *name) {
    const char *value = getenv(name);
    if (value != nullptr) {
        v->push_back(std::string(name) + "=" + value);
    }
}

} // namespace

// The expected order is the fixed server and request variables, then QUERY_STRING, the inherited
// process variables, the headers as HTTP_ names and finally the configured extra variables.
TEST(CgiEnv, GetRequestGivesTheVariablesInOrder) {
    request r;
    char query[] = "x=1";
    r.srv.conn->request_info.query_string = query;
    r.add_header("User-Agent", "curl/8");
    r.add_header("X-Forwarded-For", "a");
    r.add_header("accept-encoding", "Gzip-X");
    // The option text is split at commas into two variables, A=1 and B=2, which come last.
    r.srv.set(OPT_CGI_ENV, "A=1,B=2");

    cgi_env_block block;
    // Header names become upper case with '-' turned into '_', while values keep their case:
    // "accept-encoding: Gzip-X" gives HTTP_ACCEPT_ENCODING=Gzip-X.
    std::vector<std::string> expected = {
        "SERVER_NAME=corvane.example",
        "GATEWAY_INTERFACE=CGI/1.1",
        "SERVER_PROTOCOL=HTTP/1.1",
        "REDIRECT_STATUS=200",
        "SERVER_PORT=8080",
        "SERVER_ROOT=" + r.root,
        "DOCUMENT_ROOT=" + r.root,
        "REQUEST_METHOD=GET",
        "REMOTE_ADDR=127.0.0.1",
        "REMOTE_PORT=40000",
        "REQUEST_URI=/cgi-bin/t.cgi",
        "SCRIPT_NAME=" + r.path.substr(r.root.size()),
        "SCRIPT_FILENAME=" + r.path,
        "PATH_TRANSLATED=" + r.path,
        "HTTPS=off",
        "QUERY_STRING=x=1",
    };
    // The order here must match the order in which the block adds these inherited variables.
    for (const char *name : {"PATH", "COMSPEC", "SYSTEMROOT", "PERLLIB"}) {
        add_server_var(&expected, name);
    }
    for (const char *v : {"HTTP_USER_AGENT=curl/8", "HTTP_X_FORWARDED_FOR=a",
                          "HTTP_ACCEPT_ENCODING=Gzip-X", "A=1", "B=2"}) {
        expected.push_back(v);
    }
    EXPECT_EQ(r.prepare(&block), expected);
    // SCRIPT_NAME is the script path with the root prefix removed, so it starts with the
    // separator.
    EXPECT_EQ(r.path.substr(r.root.size()),
              std::string(1, PLATFORM_SEPARATOR) + "cgi-bin" + PLATFORM_SEPARATOR + "t.cgi");
    // A block that fits in full writes no log lines.
    EXPECT_TRUE(captured_log().empty());
}

// Indexes follow from the fixed order: REQUEST_METHOD is entry 7 after seven server variables, and
// with no query string, CONTENT_TYPE and CONTENT_LENGTH follow HTTPS directly at 15 and 16.
TEST(CgiEnv, PostBodyHeadersUserAndTls) {
    request r;
    strcpy(r.method, "POST");
    char user[] = "alice";
    r.srv.conn->request_info.remote_user = user;
    int fake_session = 0;
    // A non-null ssl pointer on the connection is what makes the block say HTTPS=on.
    r.srv.conn->ssl = &fake_session;
    r.add_header("Content-Type", "application/x-www-form-urlencoded");
    r.add_header("Content-Length", "007");

    cgi_env_block block;
    std::vector<std::string> vars = r.prepare(&block);
    // Returns the index of an exact match, or -1, so a missing variable fails an EXPECT instead of
    // indexing out of range.
    auto position = [&](const std::string &v) {
        for (size_t i = 0; i < vars.size(); i++) {
            if (vars[i] == v) return static_cast<int>(i);
        }
        return -1;
    };
    EXPECT_EQ(position("REQUEST_METHOD=POST"), 7);
    EXPECT_EQ(position("HTTPS=on"), 14);
    EXPECT_EQ(position("CONTENT_TYPE=application/x-www-form-urlencoded"), 15);
    EXPECT_EQ(position("CONTENT_LENGTH=007"), 16); // as sent, not re-formatted
    int user_at = position("REMOTE_USER=alice");
    // ASSERT ends the test here if REMOTE_USER is missing (-1) or too early, since every later
    // position is counted from it.
    ASSERT_GT(user_at, 16);
    EXPECT_EQ(position("AUTH_TYPE=Digest"), user_at + 1);
    EXPECT_EQ(position("HTTP_CONTENT_TYPE=application/x-www-form-urlencoded"), user_at + 2);
    EXPECT_EQ(position("HTTP_CONTENT_LENGTH=007"), user_at + 3);
    // With no extra variables configured, the two headers are the last entries of the block.
    EXPECT_EQ(static_cast<int>(vars.size()), user_at + 4);
    // fake_session is destroyed before r, because it was declared later, so the connection must
    // stop pointing at it before r's destructor runs.
    r.srv.conn->ssl = nullptr;
}

// With no query, body headers, user or request headers, none of these prefixes may start any
// variable.
TEST(CgiEnv, PlainGetHasNoQueryContentLengthOrUser) {
    request r;
    cgi_env_block block;
    for (const std::string &v : r.prepare(&block)) {
        for (const char *absent : {"QUERY_STRING=", "CONTENT_LENGTH=", "CONTENT_TYPE=",
                                   "REMOTE_USER=", "AUTH_TYPE=", "HTTP_"}) {
            // compare returns 0 only when v begins with the whole prefix.
            EXPECT_NE(v.compare(0, strlen(absent), absent), 0) << v;
        }
    }
}

// add_cgi_env_var formats printf style; past 62 variables a call keeps neither a vars entry nor
// text, and it logs nothing.
TEST(CgiEnv, AtMostSixtyTwoVariablesThenDropped) {
    cgi_test::server srv;
    // Zeroed so that nvars and len start at 0; the block is filled directly, never finished, so it
    // has no closing NUL or null entry.
    cgi_env_block block = {};
    block.conn = srv.conn.get();
    for (int i = 0; i < 70; i++) {
        add_cgi_env_var(&block, "V%d=%d", i, i);
    }
    EXPECT_EQ(block.nvars, 62);
    EXPECT_STREQ(block.vars[0], "V0=0");
    EXPECT_STREQ(block.vars[61], "V61=61");
    std::string text;
    for (int i = 0; i < 62; i++) {
        // Each text is followed by its own NUL: "V0=0" takes 5 bytes, and len is the sum of the 62
        // texts with their terminators.
        text += "V" + std::to_string(i) + "=" + std::to_string(i) + '\0';
    }
    EXPECT_EQ(block.len, static_cast<int>(text.size()));
    EXPECT_EQ(std::string(block.buf, block.len), text);
    EXPECT_TRUE(captured_log().empty());
}

TEST(CgiEnv, TextRoomRule) {
    cgi_test::server srv;
    cgi_env_block block = {};
    block.conn = srv.conn.get();
    // "F=" plus 3000 bytes is 3002 characters, so with its NUL the text takes 3003 bytes, which
    // leaves 4094 - 3003 bytes of room.
    std::string first(3000, 'a');
    add_cgi_env_var(&block, "F=%s", first.c_str());
    ASSERT_EQ(block.len, 3003);
    int room = CGI_ENV_TEXT_ROOM - block.len; // 1091

    // Longer than the room: formatted to nothing, not kept, logged.
    std::string too_long(room + 5, 'b');
    // "G=" plus room + 5 bytes is room + 7 characters; the call adds nothing and returns the
    // current end, buf + 3003.
    char *at = add_cgi_env_var(&block, "G=%s", too_long.c_str());
    EXPECT_EQ(at, block.buf + 3003);
    EXPECT_EQ(block.nvars, 1);
    ASSERT_EQ(captured_log().size(), 1u);
    EXPECT_EQ(captured_log()[0], "vsnprintf error");

    // A later, shorter variable still fits.
    add_cgi_env_var(&block, "%s", "S=1");
    EXPECT_EQ(block.nvars, 2);
    EXPECT_STREQ(block.vars[1], "S=1");

    // Exactly the room: cut by its last byte, kept, and the room is used up.
    room = CGI_ENV_TEXT_ROOM - block.len;
    std::string exact(room - 2, 'c');
    add_cgi_env_var(&block, "E=%s", exact.c_str());
    EXPECT_EQ(block.nvars, 3);
    EXPECT_EQ(std::string(block.vars[2]), "E=" + exact.substr(0, exact.size() - 1));
    EXPECT_EQ(block.len, CGI_ENV_TEXT_ROOM);
    ASSERT_EQ(captured_log().size(), 2u);
    EXPECT_EQ(captured_log()[1].rfind("truncating vsnprintf buffer: [E=ccc", 0), 0u);

    // Nothing fits any more.
    add_cgi_env_var(&block, "%s", "T=1");
    EXPECT_EQ(block.nvars, 3);
    EXPECT_EQ(block.len, CGI_ENV_TEXT_ROOM);
}

TEST(CgiEnv, OverflowKeepsTheFirstVariablesInOrder) {
    // 64 request headers on top of the fixed variables pass the 62 limit.
    request r;
    r.srv.set(OPT_CGI_ENV, "A=1,B=2");
    std::vector<std::string> names;
    // names holds MAX_HTTP_HEADERS header names, reused in the second half of the test.
    for (int i = 0; i < MAX_HTTP_HEADERS; i++) {
        names.push_back("X-H" + std::to_string(i));
    }
    for (const std::string &n : names) {
        r.add_header(n.c_str(), "v");
    }
    cgi_env_block block;
    std::vector<std::string> vars = r.prepare(&block);
    ASSERT_EQ(vars.size(), 62u);
    EXPECT_EQ(vars[0], "SERVER_NAME=corvane.example");
    size_t first_header = 0;
    // "X-H0" becomes HTTP_X_H0 after upper-casing and replacing '-' by '_'.
    while (first_header < vars.size() && vars[first_header] != "HTTP_X_H0=v") {
        first_header++;
    }
    ASSERT_LT(first_header, vars.size());
    // The headers from the first one on are kept without gaps up to the 62nd entry, so later
    // headers and A=1, B=2 are the ones dropped.
    for (size_t i = first_header; i < vars.size(); i++) {
        EXPECT_EQ(vars[i], "HTTP_X_H" + std::to_string(i - first_header) + "=v");
    }

    // Long values exhaust the 4094 bytes: the headers that do not fit are
    // dropped, the short custom variables after them still fit.
    request big;
    big.srv.set(OPT_CGI_ENV, "A=1,B=2");
    // Each header text is "HTTP_X_Hn=" plus 1000 bytes, 1011 bytes with its NUL, so four of them
    // (4044 bytes) together with the fixed variables no longer fit in 4094.
    std::string value(1000, 'z');
    for (int i = 0; i < 6; i++) {
        big.add_header(names[i].c_str(), value.c_str());
    }
    vars = big.prepare(&block);
    int headers_kept = 0;
    for (const std::string &v : vars) {
        if (v.compare(0, 8, "HTTP_X_H") == 0) {
            // Kept headers must be consecutive from X-H0 on, with their value not cut.
            EXPECT_EQ(v, "HTTP_X_H" + std::to_string(headers_kept) + "=" + value);
            headers_kept++;
        }
    }
    EXPECT_GE(headers_kept, 2);
    EXPECT_LT(headers_kept, 4);
    ASSERT_GE(vars.size(), 2u);
    EXPECT_EQ(vars[vars.size() - 2], "A=1");
    EXPECT_EQ(vars[vars.size() - 1], "B=2");
    // Each dropped header writes exactly one log line.
    EXPECT_EQ(static_cast<int>(captured_log().size()), 6 - headers_kept);
    // Even when filled to the limit, len stays within CGI_ENV_BUFFER_SIZE.
    EXPECT_LE(block.len, CGI_ENV_BUFFER_SIZE);
}
