// Request reading and parsing helpers, the request body and error answers.
#include <climits>
#include <string>

#include "unit/webserver/core_fixture.h"
#include "webserver/http/request_head.h"
#include "webserver/http/response.h"
#include "webserver/http/request_framing.h"
#include "webserver/http/request_body.h"
#include "webserver/http/form_vars.h"

// The result is the length through the blank line that ends the head, 0 while that line has not
// arrived, and -1 when no end is found but a control byte appears. Bytes 0x80 and above count as
// ordinary. For example, "GET / HTTP/1.1\r\n\r\n" is 14 + 2 + 2 = 18.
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

// url_decode writes at most dst_size-1 bytes plus a terminator and returns the decoded length. '+'
// becomes a space only when form is nonzero, and malformed escapes are copied as they stand. A
// "::$" suffix is cut off when at least one character precedes it.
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
        // dst is 64 bytes and no case's dst_size exceeds that, so the smaller sizes test
        // truncation within a real buffer.
        char dst[64];
        int n = url_decode(c.src, static_cast<int>(strlen(c.src)), dst, c.dst_size, c.form);
        EXPECT_STREQ(dst, c.expected) << c.src;
        EXPECT_EQ(n, static_cast<int>(strlen(c.expected))) << c.src;
    }
}

// A head parsed as the worker parses it; the texts live in bytes.
static head_verdict parse_head(std::string *bytes, websvr_request_info *ri, int *len = nullptr) {
    int head_len = -1;
    *ri = websvr_request_info{};
    // The head is parsed in place, and the fields in ri point into these bytes. The string must
    // therefore stay alive and unchanged while ri is read.
    head_verdict v = parse_request_head(&(*bytes)[0], static_cast<int>(bytes->size()), ri, &head_len);
    if (len != nullptr) *len = head_len;
    return v;
}

// COMPLETE needs the blank line, and INCOMPLETE means nothing was refused so far. BAD covers
// folded lines, blanks around field names, empty names, bare CR, NUL and control bytes, lowercase
// methods, targets not starting with a slash, malformed versions, and absolute targets with an
// empty host, userinfo or a scheme other than http.
TEST(CoreRequest, HeadVerdicts) {
    struct {
        std::string bytes;
        head_verdict expected;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", HEAD_COMPLETE},
        {"GET / HTTP/1.1\nHost: a\n\n", HEAD_COMPLETE},      // bare LF line ends
        {"GET / HTTP/1.1\r\nA: b\n\r\n", HEAD_COMPLETE},
        {"GET   /   HTTP/1.0\r\n\r\n", HEAD_COMPLETE},
        {"GET / HTTP/1.1\r\nA:\tb c\t \r\nB:\r\n\r\n", HEAD_COMPLETE},
        {"GET /\x80 HTTP/1.1\r\nA: \x80\xff\r\n\r\n", HEAD_COMPLETE},
        {"GET / HTTP/1.1\r\n", HEAD_INCOMPLETE},
        {"GET / HTTP/1.1\r\nA: b\r", HEAD_INCOMPLETE},
        {"\r\n", HEAD_INCOMPLETE},
        {"", HEAD_INCOMPLETE},
        // Where the old tokenizer let a later line be skipped or merged.
        {"GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", HEAD_BAD},        // obs-fold
        {"GET / HTTP/1.1\r\nA: b\r\n\tc\r\n\r\n", HEAD_BAD},
        {"GET / HTTP/1.1\r\n Host: a\r\n\r\n", HEAD_BAD},          // blank before a field
        {"GET / HTTP/1.1\r\n: x\r\n\r\n", HEAD_BAD},               // empty name
        {"GET / HTTP/1.1\r\nFoo\r\nContent-Length: 5\r\n\r\n", HEAD_BAD},
        {"GET / HTTP/1.1\r\nContent-Length : 5\r\n\r\n", HEAD_BAD},
        {"GET / HTTP/1.1\r\nContent-Length 5\r\n\r\n", HEAD_BAD},
        {"GET / HTTP/1.1\r\nTransfer-Encoding\t: chunked\r\n\r\n", HEAD_BAD},
        {"GET / HTTP/1.1\r\nA: b\rContent-Length: 5\r\n\r\n", HEAD_BAD}, // bare CR
        {"GET / HTTP/1.1\rA: b\r\n\r\n", HEAD_BAD},
        {"GET / HTTP/1.1\r\n\r\r\n", HEAD_BAD},
        {std::string("GET / HTTP/1.1\r\nA: b\0c\r\n\r\n", 27), HEAD_BAD},
        {std::string("GET / HTTP/1.1\0\r\n\r\n", 19), HEAD_BAD},
        {"GET / HTTP/1.1\r\nA: b\x01\r\n\r\n", HEAD_BAD},
        {"GET / HTTP/1.1\r\nA: b\x7f\r\n\r\n", HEAD_BAD},
        {"GET / HTTP/1.1\r\nA\x01: b\r\n\r\n", HEAD_BAD},
        {"GET\t/ HTTP/1.1\r\n\r\n", HEAD_BAD},
        {"GET / HTTP/1.1\r\nA: b\x01", HEAD_BAD}, // refused before the line is whole
        {"get / HTTP/1.1\r\n\r\n", HEAD_BAD},
        {"GET x HTTP/1.1\r\n\r\n", HEAD_BAD},
        {"GET /x HTTP/1.1junk\r\n\r\n", HEAD_BAD},
        {"GET /x HTTP/1\r\n\r\n", HEAD_BAD},
        {"GET /x\r\n\r\n", HEAD_BAD},
        {"GET /x HTTP/2.0\r\n\r\n", HEAD_COMPLETE}, // a version is refused later, with 505
        {"GET http:///x HTTP/1.1\r\n\r\n", HEAD_BAD},
        {"GET http://u@h/x HTTP/1.1\r\n\r\n", HEAD_BAD},
        {"GET ftp://h/x HTTP/1.1\r\n\r\n", HEAD_BAD},
    };
    for (auto &c : cases) {
        // parse_head rewrites its buffer, so each case works on a copy and c.bytes stays intact
        // for the failure message.
        std::string bytes = c.bytes;
        websvr_request_info ri;
        EXPECT_EQ(parse_head(&bytes, &ri), c.expected) << c.bytes;
    }
}

// The length counts from the buffer start, so empty lines before the request line are included.
// "\r\nGET / HTTP/1.1\r\n\r\n" is 2 + 18 = 20, and in the third case 5 + 16 + 6 + 2 = 29. A second
// pipelined request is not counted.
TEST(CoreRequest, HeadLengthSkipsEmptyLinesBeforeTheRequestLine) {
    struct {
        std::string bytes;
        int length;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n", 18},
        {"\r\nGET / HTTP/1.1\r\n\r\nbody", 20},
        {"\r\n\n\r\nGET / HTTP/1.1\r\nA: b\r\n\r\n", 29},
    };
    for (auto &c : cases) {
        std::string bytes = c.bytes;
        websvr_request_info ri;
        int len = 0;
        head_verdict v = parse_head(&bytes, &ri, &len);
        // request_head_end gets the original c.bytes, because parse_head has already rewritten the
        // copy.
        EXPECT_EQ(request_head_end(c.bytes.data(), static_cast<int>(c.bytes.size())), c.length)
            << c.bytes;
        if (c.length > 0) {
            ASSERT_EQ(v, HEAD_COMPLETE) << c.bytes;
            EXPECT_EQ(len, c.length) << c.bytes;
            EXPECT_STREQ(ri.uri, "/");
        }
    }
    // A bare CR inside a field gives -1, a head still missing its blank line gives 0, and a
    // control byte gives -1 even before any line end.
    EXPECT_EQ(request_head_end("GET / HTTP/1.1\r\nA\rB\r\n\r\n", 24), -1);
    EXPECT_EQ(request_head_end("GET / HTTP/1.1\r\nA: b\r\n", 22), 0);
    EXPECT_EQ(request_head_end("GET /\x01", 6), -1);
}

TEST(CoreRequest, FieldsAndTheirLimits) {
    // Each value has two spaces before it and one after, to show that values are trimmed on both
    // sides ("v1").
    std::string block = "GET /path?q=1 HTTP/1.1\r\n";
    for (int i = 1; i <= MAX_HTTP_HEADERS; i++)
        block += "X-H" + std::to_string(i) + ":  v" + std::to_string(i) + " \r\n";
    std::string full = block + "\r\n";
    websvr_request_info ri;
    ASSERT_EQ(parse_head(&full, &ri), HEAD_COMPLETE);
    EXPECT_STREQ(ri.request_method, "GET");
    EXPECT_STREQ(ri.uri, "/path?q=1");
    EXPECT_EQ(ri.http_version_major, 1);
    EXPECT_EQ(ri.http_version_minor, 1);
    ASSERT_EQ(ri.num_headers, 64);
    EXPECT_STREQ(ri.http_headers[0].name, "X-H1");
    EXPECT_STREQ(ri.http_headers[0].value, "v1");
    // Headers are looked up case-insensitively: "x-h64" finds "X-H64".
    EXPECT_STREQ(websvr_get_header(&ri, "x-h64"), "v64");

    // One line more is refused, never cut off.
    std::string more = block + "Content-Length: 5\r\n\r\n";
    EXPECT_EQ(parse_head(&more, &ri), HEAD_TOO_LARGE);
    // A head without its end within the buffer is refused; shorter, it waits.
    const std::string cookie = "GET / HTTP/1.1\r\nCookie: " + std::string(MAX_REQUEST_SIZE, 'a');
    std::string big = cookie.substr(0, MAX_REQUEST_SIZE);
    EXPECT_EQ(parse_head(&big, &ri), HEAD_TOO_LARGE);
    big = cookie.substr(0, MAX_REQUEST_SIZE - 1);
    EXPECT_EQ(parse_head(&big, &ri), HEAD_INCOMPLETE);
}

// An absolute-form target is split in two. The path becomes uri, or "/" (keeping any query) when
// the path is empty, and the authority replaces any Host header. The scheme compares
// case-insensitively.
TEST(CoreRequest, AbsoluteFormTargetGivesPathAndHost) {
    struct {
        const char *head;
        const char *uri;
        const char *host;
    } cases[] = {
        {"GET http://example.test:8080/a/b?c=d HTTP/1.1\r\nHost: other\r\n\r\n", "/a/b?c=d",
         "example.test:8080"},
        {"GET HTTPS://h/x HTTP/1.1\r\n\r\n", "/x", "h"},
        {"GET http://h HTTP/1.1\r\n\r\n", "/", "h"},
        {"GET http://h?q HTTP/1.0\r\n\r\n", "/?q", "h"},
    };
    for (const auto &c : cases) {
        std::string bytes = c.head;
        websvr_request_info ri;
        ASSERT_EQ(parse_head(&bytes, &ri), HEAD_COMPLETE) << c.head;
        EXPECT_STREQ(ri.uri, c.uri) << c.head;
        EXPECT_STREQ(websvr_get_header(&ri, "Host"), c.host) << c.head;
    }
}

// A plus sign and leading zeros are accepted, and an overflowing major number comes out as
// INT_MAX. A missing digit on either side of the dot, trailing text, or a wrong protocol name are
// refused.
TEST(CoreRequest, VersionNumbersAsPercentDReadsThem) {
    struct {
        const char *version;
        bool valid;
        int major, minor;
    } cases[] = {
        {"HTTP/1.1", true, 1, 1},       {"HTTP/1.0", true, 1, 0},    {"HTTP/+1.01", true, 1, 1},
        {"HTTP/99999999999.1", true, INT_MAX, 1},                      {"HTTP/1.", false, 0, 0},
        {"HTTP/.1", false, 0, 0},       {"HTTP/1.1.", false, 0, 0},  {"HTTX/1.1", false, 0, 0},
    };
    for (const auto &c : cases) {
        std::string bytes = std::string("GET / ") + c.version + "\r\n\r\n";
        websvr_request_info ri;
        EXPECT_EQ(parse_head(&bytes, &ri) == HEAD_COMPLETE, c.valid) << c.version;
        if (c.valid) {
            EXPECT_EQ(ri.http_version_major, c.major) << c.version;
            EXPECT_EQ(ri.http_version_minor, c.minor) << c.version;
        }
    }
}

// websvr_get_var returns a malloc'd copy decoded as form data, or null. Names match whole and
// case-insensitively ("O" is found as "o"), so "po" and the value "8080" are not names.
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
    // "xo=1" holds no variable "o". Once a query is set, the lookup falls through to it; with a
    // matching body, the body's value is taken first.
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

    // With no Content-Length header, or a value that is not all digits, the result is UINT64_MAX.
    // 99999999999 shows that values past 32 bits are kept.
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

// Builds the exact bytes of an error answer: status line, plain-text type, body length,
// Connection: close, then the body. The Date line is taken out of the received text by
// without_date before comparing.
static std::string error_answer(int status, const std::string &reason, const std::string &body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + PLAIN_HEAD +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A connection whose client socket is one end of a loopback pair.
struct body_fixture {
    bare_context bc;
    socket_pair pair;
    websvr_connection conn{};
    // Fixed storage for the body and headers, since request_info holds only pointers into it.
    char held[64] = {0};
    char names[4][32] = {{0}};
    char values[4][32] = {{0}};

    // open must come first: it ties the connection to the bare context and makes the server end of
    // the pair the connection's socket, so answers reach pair.client.
    bool open() {
        conn.ctx = bc.ctx;
        conn.request_info.http_version_major = 1;
        conn.request_info.http_version_minor = 1;
        if (!pair.open()) return false;
        conn.client.sock = pair.server;
        return true;
    }
    void header(const char *name, const char *value) {
        // At most four calls per fixture, matching the four slots in names and values.
        int i = conn.request_info.num_headers++;
        snprintf(names[i], sizeof names[i], "%s", name);
        snprintf(values[i], sizeof values[i], "%s", value);
        conn.request_info.http_headers[i] = {names[i], values[i]};
    }
    // Stands for bytes that arrived with the head; post_data_len is the whole held length, which
    // may exceed Content-Length.
    void hold(const char *bytes) {
        snprintf(held, sizeof held, "%s", bytes);
        conn.request_info.post_data = held;
        conn.request_info.post_data_len = static_cast<int>(strlen(held));
    }
    ~body_fixture() {
        // post_data is freed only when the code under test allocated it; it is never freed while
        // it still points at held.
        if (conn.free_post_data) free(conn.request_info.post_data);
        conn.client.sock = INVALID_SOCKET_HANDLE;
    }
};

// Without Content-Length the answer is 411 and the result 0. An Expect value other than
// 100-continue gives 417.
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

// Expect compares case-insensitively, so the interim 100 answer is sent. Only the first four of
// the six held bytes form the body, and post_data stays pointed at held with free_post_data 0.
TEST(CoreBody, HeldBytesAreTheBodyAndContinueIsAnswered) {
    body_fixture f;
    ASSERT_TRUE(f.open());
    f.header("Content-Length", "4");
    f.header("Expect", "100-Continue");
    f.hold("abcdef");
    EXPECT_TRUE(body_at_hand(&f.conn));
    EXPECT_EQ(handle_request_body(&f.conn, nullptr), 1);
    EXPECT_EQ(receive_text(f.pair.client, 500, false), "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_EQ(std::string(f.conn.request_info.post_data, 4), "abcd");
    EXPECT_EQ(f.conn.free_post_data, 0);
}

// A body the loop gathered, in memory or in a temporary file, reaches memory
// and a file target alike; the loop answered the expectation already.
TEST(CoreBody, GatheredBodyInMemoryOrFile) {
    const std::string text = "abc" + std::string(4997, 'z');
    // Covers all four combinations of where the gathered body sits (memory or temporary file) and
    // where it goes (post_data or a target file).
    for (bool in_file : {false, true}) {
        for (bool to_file : {false, true}) {
            body_fixture f;
            ASSERT_TRUE(f.open());
            f.header("Content-Length", "5000");
            f.header("Expect", "100-continue");
            gathered_body body{};
            body.length = text.size();
            std::string memory = text;
            if (in_file) {
                body.file = tmpfile();
                ASSERT_NE(body.file, nullptr);
                // The file is left positioned at its end after this write; the body must still
                // arrive whole.
                fwrite(text.data(), 1, text.size(), body.file);
            } else {
                body.memory = &memory[0];
            }
            f.conn.gathered = &body;
            EXPECT_TRUE(body_at_hand(&f.conn));
            FILE *target = to_file ? tmpfile() : nullptr;
            EXPECT_EQ(handle_request_body(&f.conn, target), 1);
            std::string got;
            if (to_file) {
                rewind(target);
                // 6000 exceeds the 5000-byte body, so any extra bytes written would show as a
                // mismatch. Resizing to fread's count keeps only what was read.
                got.resize(6000);
                got.resize(fread(&got[0], 1, got.size(), target));
                fclose(target);
            } else {
                got.assign(f.conn.request_info.post_data,
                           static_cast<size_t>(f.conn.request_info.post_data_len));
            }
            EXPECT_EQ(got, text) << in_file << to_file;
            // No 100 Continue goes out for a gathered body even though Expect asks for one; the
            // client receives nothing within 200 ms.
            EXPECT_EQ(receive_text(f.pair.client, 200, false), "");
            if (body.file != nullptr) fclose(body.file);
        }
    }
}

// Without a loop to gather it, a body that did not come with the head is
// missing; a gathered one that failed is the same error.
TEST(CoreBody, MissingOrFailedBodyIsAnInternalError) {
    // Held bytes short of Content-Length with no gathered body, and a gathered body marked failed,
    // both end in status 577 with the same detail.
    for (bool gathered : {false, true}) {
        body_fixture f;
        ASSERT_TRUE(f.open());
        f.header("Content-Length", "10");
        f.hold("abc");
        gathered_body body{};
        body.failed = 1;
        if (gathered) f.conn.gathered = &body;
        EXPECT_TRUE(body_at_hand(&f.conn));
        EXPECT_EQ(handle_request_body(&f.conn, nullptr), 0);
        EXPECT_EQ(f.conn.request_info.status_code, 577);
        EXPECT_EQ(without_date(receive_text(f.pair.client, 2000, false)),
                  error_answer(577, "Internal Server Error",
                               "Error 577: Internal Server Error\nError handling body data"));
    }
}

TEST(CoreBody, ErrorAnswersWithoutBodyAndOversizedDetail) {
    body_fixture f;
    ASSERT_TRUE(f.open());
    // 304 and 204 answers carry no body, so the detail is dropped together with the type and
    // length lines, and num_bytes_sent stays 0.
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
    // 5000 bytes exceed the 4096-byte body room, so the detail is dropped and a vsnprintf error is
    // logged. The body is then "Error 500: Oops\n", which is 16 bytes, the count num_bytes_sent
    // records.
    std::string detail(5000, 'd');
    send_http_error(&f.conn, 500, "Oops", "%s", detail.c_str());
    EXPECT_EQ(without_date(receive_text(f.pair.client, 2000, false)),
              error_answer(500, "Oops", "Error 500: Oops\n"));
    EXPECT_EQ(f.conn.num_bytes_sent, 16u);
    auto messages = take_messages();
    EXPECT_TRUE(has_message(messages, "Error 500: Oops\n"));
    EXPECT_TRUE(has_message(messages, "vsnprintf error"));
}
