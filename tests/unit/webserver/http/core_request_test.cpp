// Request reading and parsing helpers, the request body and error answers.
#include <string>

#include "unit/webserver/core_fixture.h"
#include "webserver/http/request_head.h"
#include "webserver/http/response.h"
#include "webserver/http/request_framing.h"
#include "webserver/http/request_body.h"
#include "webserver/http/form_vars.h"

TEST(CoreRequest, HeaderBlockLength) {
    struct {
        std::string bytes;
        int expected;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", 18},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\nbody", 27},
        {"GET /\n\n", 7},
        {"GET /\n\nX\x01", 7},
        {"GET / HTTP/1.1\r\n", 0},
        {"GET /\n\r", 0}, // the CR is the last byte
        {"GET /\n\r\n", 8},
        {"", 0},
        {"\n", 0},
        {"GET /\x01 HTTP/1.1\r\n", -1},
        {"GET\t/", -1},
        {"GET /\x01\n\n", 8}, // a later end wins over the bad byte
        {"GET /\x80\xff\n\n", 9},
        {"GET /x\x7fy", -1},
        {"GET /x\x7f", 0}, // the last byte is never looked at
    };
    for (const auto &c : cases) {
        EXPECT_EQ(get_request_len(c.bytes.data(), static_cast<int>(c.bytes.size())), c.expected)
            << c.bytes;
    }
}

TEST(CoreRequest, UrlDecode) {
    struct {
        const char *src;
        int form;
        int dst_size;
        const char *expected;
    } cases[] = {
        {"a%20b", 0, 64, "a b"},        {"a+b", 1, 64, "a b"},   {"a+b", 0, 64, "a+b"},
        {"%4a%4A", 0, 64, "JJ"},        {"%zz%", 0, 64, "%zz%"}, {"%2", 0, 64, "%2"},
        {"/abc::$DATA", 0, 64, "/abc"}, {"::$x", 0, 64, "::$x"}, {"/ab::$", 0, 64, "/ab"},
        {"abcdef", 0, 4, "abc"},        {"", 0, 64, ""},         {"%41%42%43", 0, 3, "AB"},
    };
    for (const auto &c : cases) {
        char dst[64];
        int n = url_decode(c.src, static_cast<int>(strlen(c.src)), dst, c.dst_size, c.form);
        EXPECT_STREQ(dst, c.expected) << c.src;
        EXPECT_EQ(n, static_cast<int>(strlen(c.expected))) << c.src;
    }
}

TEST(CoreRequest, ParseKeepsSixtyFourHeaders) {
    std::string block = "GET /path?q=1 HTTP/1.1\r\n";
    for (int i = 1; i <= 70; i++)
        block += "X-H" + std::to_string(i) + ":  v" + std::to_string(i) + "\r\n";
    block += "\r\n";
    std::vector<char> buf(block.begin(), block.end());
    buf.back() = '\0';
    websvr_request_info ri{};
    ASSERT_EQ(parse_http_request(buf.data(), &ri), 1);
    EXPECT_STREQ(ri.request_method, "GET");
    EXPECT_STREQ(ri.uri, "/path?q=1");
    EXPECT_EQ(ri.http_version_major, 1);
    EXPECT_EQ(ri.http_version_minor, 1);
    ASSERT_EQ(ri.num_headers, 64);
    EXPECT_STREQ(ri.http_headers[0].name, "X-H1");
    EXPECT_STREQ(ri.http_headers[0].value, "v1");
    EXPECT_STREQ(ri.http_headers[63].name, "X-H64");
    EXPECT_STREQ(websvr_get_header(&ri, "x-h64"), "v64");
    EXPECT_EQ(websvr_get_header(&ri, "X-H65"), nullptr);
}

TEST(CoreRequest, ParseRefusals) {
    struct {
        const char *block;
        int expected;
    } cases[] = {
        {"GET / HTTP/1.1", 1},      {"GET   /   HTTP/1.0\n", 1}, {"DELETE /x HTTP/1.1", 1},
        {"get / HTTP/1.1", 0},      {"PATCH / HTTP/1.1", 0},     {"GET x HTTP/1.1", 0},
        {"GET /x HTTP/1.1junk", 0}, {"GET /x HTTP/1", 0},        {"GET /x HTTX/1.1", 0},
        {"GET /x HTTP/2.0", 1}, // a version is parsed here and refused later
        {"GET /x HTTP/1.", 0},      {"GET /x HTTP/.1", 0},       {"GET /x HTTP/1.1.", 0},
        {"GET /x HTTP/+1.01", 1},   {"GET /x HTTP/99999999999.1", 1},
    };
    for (const auto &c : cases) {
        std::string copy = c.block;
        websvr_request_info ri{};
        EXPECT_EQ(parse_http_request(&copy[0], &ri), c.expected) << c.block;
    }
    std::string block = "GET /x HTTP/+1.01";
    websvr_request_info ri{};
    ASSERT_EQ(parse_http_request(&block[0], &ri), 1);
    EXPECT_EQ(ri.http_version_major, 1);
    EXPECT_EQ(ri.http_version_minor, 1);
}

TEST(CoreRequest, FormVariablesAndContentLength) {
    websvr_connection conn{};
    char body[] = "o=ports&v=8080&x=a%20b+c";
    char query[] = "v=1&O=query";
    conn.request_info.post_data = body;
    conn.request_info.post_data_len = static_cast<int>(strlen(body));
    struct {
        const char *name;
        const char *expected;
    } cases[] = {{"o", "ports"}, {"v", "8080"}, {"x", "a b c"}, {"po", nullptr}, {"8080", nullptr}};
    for (const auto &c : cases) {
        char *value = websvr_get_var(&conn, c.name);
        if (c.expected == nullptr) {
            EXPECT_EQ(value, nullptr) << c.name;
        } else {
            ASSERT_NE(value, nullptr) << c.name;
            EXPECT_STREQ(value, c.expected);
        }
        free(value);
    }
    char other[] = "xo=1";
    conn.request_info.post_data = other;
    conn.request_info.post_data_len = 4;
    EXPECT_EQ(websvr_get_var(&conn, "o"), nullptr);
    conn.request_info.query_string = query;
    char *value = websvr_get_var(&conn, "o");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "query");
    free(value);
    conn.request_info.post_data = body;
    conn.request_info.post_data_len = static_cast<int>(strlen(body));
    value = websvr_get_var(&conn, "v"); // the body wins over the query
    EXPECT_STREQ(value, "8080");
    free(value);

    EXPECT_EQ(get_content_length(&conn), UINT64_MAX);
    char name[] = "content-length";
    struct {
        char value[16];
        uint64_t expected;
    } lengths[] = {
        {"123", 123}, {"12ab", UINT64_MAX}, {"abc", UINT64_MAX}, {"99999999999", 99999999999u}};
    for (auto &l : lengths) {
        conn.request_info.http_headers[0] = {name, l.value};
        conn.request_info.num_headers = 1;
        EXPECT_EQ(get_content_length(&conn), l.expected) << l.value;
    }
}

static const char *const PLAIN_HEAD = "Content-Type: text/plain\r\nContent-Length: ";

static std::string error_answer(int status, const std::string &reason, const std::string &body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + PLAIN_HEAD +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A connection whose client socket is one end of a loopback pair.
struct body_fixture {
    bare_context bc;
    socket_pair pair;
    websvr_connection conn{};
    char held[64] = {0};
    char names[4][32] = {{0}};
    char values[4][32] = {{0}};

    bool open() {
        conn.ctx = bc.ctx;
        if (!pair.open()) return false;
        conn.client.sock = pair.server;
        return true;
    }
    void header(const char *name, const char *value) {
        int i = conn.request_info.num_headers++;
        snprintf(names[i], sizeof names[i], "%s", name);
        snprintf(values[i], sizeof values[i], "%s", value);
        conn.request_info.http_headers[i] = {names[i], values[i]};
    }
    void hold(const char *bytes) {
        snprintf(held, sizeof held, "%s", bytes);
        conn.request_info.post_data = held;
        conn.request_info.post_data_len = static_cast<int>(strlen(held));
    }
    ~body_fixture() {
        if (conn.free_post_data) free(conn.request_info.post_data);
        conn.client.sock = INVALID_SOCKET_HANDLE;
    }
};

TEST(CoreBody, MissingLengthAndUnknownExpectation) {
    body_fixture f;
    ASSERT_TRUE(f.open());
    EXPECT_EQ(handle_request_body(&f.conn, nullptr), 0);
    EXPECT_EQ(without_date(receive_text(f.pair.client, 2000, false)),
              error_answer(411, "Length Required", "Error 411: Length Required\n"));
    EXPECT_EQ(f.conn.request_info.status_code, 411);

    f.header("Content-Length", "3");
    f.header("Expect", "200-ok");
    EXPECT_EQ(handle_request_body(&f.conn, nullptr), 0);
    EXPECT_EQ(without_date(receive_text(f.pair.client, 2000, false)),
              error_answer(417, "Expectation Failed", "Error 417: Expectation Failed\n"));
}

TEST(CoreBody, ContinueThenTheRestIsReadIntoMemory) {
    body_fixture f;
    ASSERT_TRUE(f.open());
    f.header("Content-Length", "10");
    f.header("Expect", "100-Continue");
    f.hold("abc");
    send_text(f.pair.client, "defghij");
    EXPECT_EQ(handle_request_body(&f.conn, nullptr), 1);
    EXPECT_EQ(receive_text(f.pair.client, 500, false), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_EQ(f.conn.request_info.post_data_len, 10);
    EXPECT_EQ(std::string(f.conn.request_info.post_data, 10), "abcdefghij");
    EXPECT_EQ(f.conn.free_post_data, 1);
}

TEST(CoreBody, HeldBytesAndFileTarget) {
    body_fixture f;
    ASSERT_TRUE(f.open());
    f.header("Content-Length", "4");
    f.hold("abcdef");
    EXPECT_EQ(handle_request_body(&f.conn, nullptr), 1);
    EXPECT_EQ(f.conn.request_info.post_data_len, 4);
    EXPECT_EQ(f.conn.free_post_data, 0);

    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    f.conn.request_info.num_headers = 0;
    f.header("Content-Length", "5000");
    f.hold("abc");
    send_text(f.pair.client, std::string(4997, 'z'));
    EXPECT_EQ(handle_request_body(&f.conn, fp), 1);
    rewind(fp);
    std::string content(6000, '\0');
    content.resize(fread(&content[0], 1, content.size(), fp));
    EXPECT_EQ(content, "abc" + std::string(4997, 'z'));
    fclose(fp);
}

TEST(CoreBody, ShortBodyIsAnInternalError) {
    body_fixture f;
    ASSERT_TRUE(f.open());
    f.header("Content-Length", "10");
    f.hold("abc");
    send_text(f.pair.client, "de");
    net_shutdown_send(f.pair.client); // the client sends no more
    EXPECT_EQ(handle_request_body(&f.conn, nullptr), 0);
    EXPECT_EQ(f.conn.request_info.status_code, 577);
    EXPECT_EQ(without_date(receive_text(f.pair.client, 2000, false)),
              error_answer(577, "Internal Server Error",
                           "Error 577: Internal Server Error\nError handling body data"));
}

TEST(CoreBody, ErrorAnswersWithoutBodyAndOversizedDetail) {
    body_fixture f;
    ASSERT_TRUE(f.open());
    send_http_error(&f.conn, 304, "Not Modified", "%s", "ignored");
    // No body by definition: no lines about one either.
    EXPECT_EQ(without_date(receive_text(f.pair.client, 2000, false)),
              "HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(f.conn.num_bytes_sent, 0u);
    send_http_error(&f.conn, 204, "No Content", "%s", "ignored");
    EXPECT_EQ(without_date(receive_text(f.pair.client, 2000, false)),
              "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");

    // A detail that does not fit the 4096-byte body is dropped whole.
    take_messages();
    std::string detail(5000, 'd');
    send_http_error(&f.conn, 500, "Oops", "%s", detail.c_str());
    EXPECT_EQ(without_date(receive_text(f.pair.client, 2000, false)),
              error_answer(500, "Oops", "Error 500: Oops\n"));
    EXPECT_EQ(f.conn.num_bytes_sent, 16u);
    auto messages = take_messages();
    EXPECT_TRUE(has_message(messages, "Error 500: Oops\n"));
    EXPECT_TRUE(has_message(messages, "vsnprintf error"));
}
