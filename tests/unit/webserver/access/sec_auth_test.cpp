// Digest authentication, MD5 and password-file editing, driven directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "unit/webserver/config_fixture.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/strings.h"
#include "webserver/access/auth.h"
#include "webserver/access/digest_nonce.h"
#include "webserver/access/md5.h"

namespace fs = std::filesystem;

namespace {

std::string md5_of(const char *a, const char *b = nullptr, const char *c = nullptr) {
    char out[33];
    md5_hex(out, a, b, c, nullptr);
    return out;
}

std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // Text-mode writers end lines with CR LF on Windows.
    std::string text = ss.str();
    std::string out;
    for (char c : text) {
        if (c != '\r') out += c;
    }
    return out;
}

void write_file(const fs::path &p, const std::string &text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// RFC 2617 3.5: the worked example of a Digest exchange.
const char MUFASA_HA1[] = "939e7578ed9e3c518a452acee763bce9";
const char MUFASA_RESPONSE[] = "6629fae49393a05397450978507c4ef1";
const char MUFASA_HEADER[] =
    "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", qop=auth, "
    "nc=00000001, cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", "
    "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";

// A context with just what the authentication code reads: its configuration,
// the connection's and the context's alike. Messages go to standard error
// (no log callback).
struct test_server {
    websvr_context ctx{};
    websvr_connection conn{};
    fs::path dir;

    test_server() {
        lock_init(&ctx.config_lock);
        ctx.error_log = stderr;
        conn.ctx = &ctx;
        conn.request_info.request_method = const_cast<char *>("GET");
        conn.request_info.uri = const_cast<char *>("/dir/index.html");
        set(OPT_AUTH_REALM, "testrealm@host.com");
        std::error_code ec;
        dir = fs::temp_directory_path(ec) /
              ("sec_auth_" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "_" +
               std::to_string(rand()));
        fs::create_directories(dir, ec);
    }
    ~test_server() {
        drop_connection_config(&conn);
        config_release(ctx.current_config);
        free(conn.request_info.remote_user);
        lock_destroy(&ctx.config_lock);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void set(int slot, const char *value) {
        set_connection_option(&conn, slot, value);
        config_publish(&ctx, config_retain(conn.cfg));
    }
    void set_header(const char *name, const char *value) {
        websvr_request_info &ri = conn.request_info;
        ri.http_headers[0].name = const_cast<char *>(name);
        ri.http_headers[0].value = const_cast<char *>(value);
        ri.num_headers = 1;
    }
    std::string path(const char *name) const { return (dir / name).string(); }

    // A new request with Mufasa's header over a nonce just made here.
    std::string header;
    void sign(const char *ha1 = MUFASA_HA1, const char *nc = "00000001") {
        char nonce[DIGEST_NONCE_SIZE];
        make_digest_nonce(&conn, nonce, sizeof nonce, wall_clock_seconds());
        const char *uri = conn.request_info.uri;
        char ha2[33], response[33];
        md5_hex(ha2, "GET:", uri, nullptr);
        md5_hex(response, ha1, ":", nonce, ":", nc, ":0a4f113b:auth:", ha2, nullptr);
        header = std::string("Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"") +
                 nonce + "\", uri=\"" + uri + "\", qop=auth, nc=" + nc +
                 ", cnonce=\"0a4f113b\", response=\"" + response + "\"";
        set_header("Authorization", header.c_str());
        conn.nonce_verdict = 0;
    }
    // The same header in a request of its own.
    void resend() { conn.nonce_verdict = 0; }
};

} // namespace

TEST(SecMd5, Rfc1321TestSuite) {
    const struct {
        const char *text;
        const char *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(md5_of(c.text), c.digest) << c.text;
}

TEST(SecMd5, PiecesJoinAndLongInputsCrossBlocks) {
    EXPECT_EQ(md5_of("message", " ", "digest"), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(md5_of("", "abc", ""), "900150983cd24fb0d6963f7d28e17f72");
    // One million 'a' fed in uneven pieces (a classic test vector).
    md5_state s;
    md5_init(&s);
    std::string piece(997, 'a');
    size_t left = 1000000;
    while (left > 0) {
        size_t n = left < piece.size() ? left : piece.size();
        md5_update(&s, piece.data(), n);
        left -= n;
    }
    unsigned char d[16];
    md5_final(&s, d);
    char hex[33];
    for (int i = 0; i < 16; i++)
        snprintf(hex + 2 * i, 3, "%02x", d[i]);
    EXPECT_STREQ(hex, "7707d6ae4e027c70eea2a935c2296f21");
    EXPECT_EQ(md5_of("Mufasa:testrealm@host.com:Circle Of Life"), MUFASA_HA1);
}

TEST(SecAuth, CheckPasswordJudgesOnlyTheResponseDigest) {
    const char *nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    std::string upper = MUFASA_RESPONSE;
    for (char &c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string wrong = MUFASA_RESPONSE;
    wrong[0] = wrong[0] == '6' ? '7' : '6';
    const struct {
        std::string response;
        int expected;
    } cases[] = {
        {MUFASA_RESPONSE, 1},
        {upper, 1},
        {std::string(MUFASA_RESPONSE).substr(0, 31), 0},
        {std::string(MUFASA_RESPONSE) + "0", 0},
        {wrong, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(check_password("GET", MUFASA_HA1, "/dir/index.html", nonce, "00000001",
                                 "0a4f113b", "auth", c.response.c_str()),
                  c.expected)
            << c.response;
    }
    EXPECT_EQ(check_password("GET", MUFASA_HA1, "/dir/index.html", nonce, "00000001", "0a4f113b",
                             "auth", nullptr),
              0);
    // Without nc the digest covers ha1 ":" nonce ":" only.
    char expected[33];
    md5_hex(expected, MUFASA_HA1, ":", nonce, ":", nullptr);
    EXPECT_EQ(check_password("GET", MUFASA_HA1, "/x", nonce, nullptr, "c", "auth", expected), 1);
}

TEST(SecAuth, ParseAuthHeaderFillsFieldsAndRemoteUser) {
    test_server s;
    char buf[AUTH_HEADER_BUFFER_SIZE];
    digest_auth a;
    EXPECT_EQ(parse_auth_header(&s.conn, buf, &a), 0); // no header

    s.set_header("Authorization", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(parse_auth_header(&s.conn, buf, &a), 0);

    s.set_header("authorization", MUFASA_HEADER);
    ASSERT_EQ(parse_auth_header(&s.conn, buf, &a), 1);
    EXPECT_STREQ(a.user, "Mufasa");
    EXPECT_STREQ(a.uri, "/dir/index.html");
    EXPECT_STREQ(a.nonce, "dcd98b7102dd2f0e8b11d0f600bfb0c093");
    EXPECT_STREQ(a.nc, "00000001");
    EXPECT_STREQ(a.cnonce, "0a4f113b");
    EXPECT_STREQ(a.qop, "auth");
    EXPECT_STREQ(a.response, MUFASA_RESPONSE);
    EXPECT_STREQ(s.conn.request_info.remote_user, "Mufasa");

    // Values end at a blank even inside quotes; the last byte is taken as the quote.
    s.set_header("Authorization", "DIGEST   username=bob, uri=\"/a b\"");
    ASSERT_EQ(parse_auth_header(&s.conn, buf, &a), 1);
    EXPECT_STREQ(a.uri, "/");
    EXPECT_STREQ(a.user, "bob");
    EXPECT_STREQ(s.conn.request_info.remote_user, "bob");
    EXPECT_EQ(a.response, nullptr);
}

TEST(SecAuth, AuthorizeUsesTheFirstLineOfUserAndRealm) {
    test_server s;
    const std::string right = std::string("Mufasa:testrealm@host.com:") + MUFASA_HA1 + "\n";
    const std::string other_realm = std::string("Mufasa:elsewhere:") + MUFASA_HA1 + "\n";
    const std::string wrong_ha1 = "Mufasa:testrealm@host.com:00000000000000000000000000000000\n";
    const struct {
        std::string file;
        int expected;
    } cases[] = {
        {"junk line\n" + other_realm + right, 1},
        {other_realm, 0},
        {wrong_ha1 + right, 0}, // the first matching line decides
        {"mufasa:testrealm@host.com:" + std::string(MUFASA_HA1) + "\n", 0},
        {"", 0},
    };
    for (const auto &c : cases) {
        write_file(s.dir / "pw", c.file);
        FILE *fp = fopen((s.dir / "pw").string().c_str(), "r");
        ASSERT_NE(fp, nullptr);
        s.sign();
        EXPECT_EQ(authorize(&s.conn, fp), c.expected) << c.file;
        fclose(fp);
    }
}

TEST(SecAuth, AuthorizeTakesOnlyFreshNoncesOfItsOwn) {
    test_server s;
    const std::string right = std::string("Mufasa:testrealm@host.com:") + MUFASA_HA1 + "\n";
    write_file(s.dir / "pw", right);
    auto judge = [&]() {
        FILE *fp = fopen((s.dir / "pw").string().c_str(), "r");
        int result = authorize(&s.conn, fp);
        fclose(fp);
        return result;
    };
    // The worked example's nonce was never made here: refused, and stale
    // since its password is right.
    s.set_header("Authorization", MUFASA_HEADER);
    EXPECT_EQ(judge(), 0);
    EXPECT_EQ(s.conn.nonce_verdict, -1);

    s.sign();
    EXPECT_EQ(judge(), 1);
    // A second look within the same request (an include, the upload file)
    // agrees; the header sent again in a request of its own does not.
    EXPECT_EQ(judge(), 1);
    s.resend();
    EXPECT_EQ(judge(), 0);
    EXPECT_EQ(s.conn.nonce_verdict, -1);

    // A wrong password is not stale, and does not use up the count.
    s.sign("00000000000000000000000000000000");
    std::string wrong = s.header;
    EXPECT_EQ(judge(), 0);
    EXPECT_EQ(s.conn.nonce_verdict, 0);

    // Without qop "auth" and its count a header could be sent again: refused
    // even when its digest (RFC 2069's, over the nonce alone) is right.
    char nonce[DIGEST_NONCE_SIZE];
    make_digest_nonce(&s.conn, nonce, sizeof nonce, wall_clock_seconds());
    char ha2[33], response[33];
    md5_hex(ha2, "GET:/dir/index.html", nullptr);
    md5_hex(response, MUFASA_HA1, ":", nonce, ":", ha2, nullptr);
    std::string no_qop = std::string("Digest username=\"Mufasa\", nonce=\"") + nonce +
                         "\", uri=\"/dir/index.html\", response=\"" + response + "\"";
    s.set_header("Authorization", no_qop.c_str());
    s.resend();
    EXPECT_EQ(judge(), 0);
    EXPECT_EQ(s.conn.nonce_verdict, 0);
}

TEST(SecAuth, CheckAuthorizationPrecedence) {
    test_server s;
    const std::string good = std::string("Mufasa:testrealm@host.com:") + MUFASA_HA1 + "\n";
    const std::string bad = "Mufasa:testrealm@host.com:ffffffffffffffffffffffffffffffff\n";
    fs::create_directories(s.dir / "docs");
    write_file(s.dir / "docs" / ".htpasswd", bad);
    write_file(s.dir / "protect.pw", good);
    write_file(s.dir / "global.pw", good);
    std::string doc = s.path("docs") + "/index.html";
    std::string docs_dir = s.path("docs");

    // No credentials: the directory's .htpasswd guards both the file and the directory.
    EXPECT_EQ(check_authorization(&s.conn, doc.c_str()), 0);
    EXPECT_EQ(check_authorization(&s.conn, docs_dir.c_str()), 0);
    EXPECT_EQ(check_authorization(&s.conn, (s.path("free") + "/x").c_str()), 1);

    s.sign();
    EXPECT_EQ(check_authorization(&s.conn, doc.c_str()), 0); // .htpasswd has another ha1

    // auth_gpass replaces the per-directory files.
    s.set(OPT_AUTH_GPASSWD, s.path("global.pw").c_str());
    s.sign();
    EXPECT_EQ(check_authorization(&s.conn, doc.c_str()), 1);
    // A global file that has gone keeps everything closed, credentials or not.
    s.set(OPT_AUTH_GPASSWD, s.path("missing.pw").c_str());
    EXPECT_EQ(check_authorization(&s.conn, doc.c_str()), 0);
    s.conn.request_info.num_headers = 0;
    EXPECT_EQ(check_authorization(&s.conn, (s.path("free") + "/x").c_str()), 0);
    s.set(OPT_AUTH_GPASSWD, nullptr);

    // protect: the first item whose key covers whole segments of the URI
    // (/di does not cover /dir/...).
    write_file(s.dir / "bad.pw", bad);
    std::string protect = "/other=" + s.path("missing.pw") + ",/di=" + s.path("bad.pw") +
                          ",/dir=" + s.path("protect.pw");
    s.set(OPT_PROTECT, protect.c_str());
    EXPECT_EQ(check_authorization(&s.conn, s.path("free").c_str()), 0); // /dir/... guarded
    s.sign();
    EXPECT_EQ(check_authorization(&s.conn, doc.c_str()), 1); // protect.pw, not .htpasswd
    // Where file names ignore case, so does protect; elsewhere /DIR is another
    // name, here one without a password file.
    s.conn.request_info.num_headers = 0;
    s.conn.request_info.uri = const_cast<char *>("/DIR/index.html");
    EXPECT_EQ(check_authorization(&s.conn, s.path("free").c_str()), FILE_NAMES_IGNORE_CASE ? 0 : 1);
    s.conn.request_info.uri = const_cast<char *>("/other/index.html");
    s.sign();
    // The /other file cannot be opened: logged, and the URI stays closed even
    // where no other password file would guard it.
    EXPECT_EQ(check_authorization(&s.conn, doc.c_str()), 0);
    EXPECT_EQ(check_authorization(&s.conn, (s.path("free") + "/x").c_str()), 0);
}

TEST(SecAuth, ModifyPasswordFileEdits) {
    test_server s;
    s.set(OPT_AUTH_REALM, "r1");
    std::string pw = s.path("edit.pw");
    const std::string alice_r1 = "alice:r1:" + md5_of("alice:r1:", "secret") + "\n";
    const std::string alice_r1_new = "alice:r1:" + md5_of("alice:r1:", "other") + "\n";

    // A missing file is created with the one line.
    EXPECT_EQ(modify_password_file(&s.ctx, pw.c_str(), "alice", "secret"), 1);
    EXPECT_EQ(read_file(pw), alice_r1);

    // Every line of the user in the realm is replaced; other realms and users
    // stay; lines without two colons go.
    write_file(pw, "alice:r1:x\nbroken line\nalice:r2:keep\nbob:r1:keep\nno:colon2\nalice:r1:y\n");
    EXPECT_EQ(modify_password_file(&s.ctx, pw.c_str(), "alice", "other"), 1);
    EXPECT_EQ(read_file(pw), alice_r1_new + "alice:r2:keep\nbob:r1:keep\n" + alice_r1_new);

    // An empty password deletes.
    EXPECT_EQ(modify_password_file(&s.ctx, pw.c_str(), "alice", ""), 1);
    EXPECT_EQ(read_file(pw), "alice:r2:keep\nbob:r1:keep\n");

    // A new user is appended.
    EXPECT_EQ(modify_password_file(&s.ctx, pw.c_str(), "carol", "c"), 1);
    EXPECT_EQ(read_file(pw), "alice:r2:keep\nbob:r1:keep\ncarol:r1:" + md5_of("carol:r1:c") + "\n");
    EXPECT_FALSE(fs::exists(pw + ".tmp"));

    // A file that cannot be opened is reported as a failure.
    std::string nowhere = s.path("no_such_dir") + "/x.pw";
    EXPECT_EQ(modify_password_file(&s.ctx, nowhere.c_str(), "alice", "secret"), 0);
}

TEST(SecAuth, DirectoryWhosePasswordFileCannotBeNamedStaysClosed) {
    test_server s;
    // The name of the directory's password file would not fit a path buffer.
    std::string long_path = s.path("") + "/" + std::string(240, 'a') + "/x";
    EXPECT_EQ(check_authorization(&s.conn, long_path.c_str()), 0);
    EXPECT_EQ(check_authorization(&s.conn, s.path("short").c_str()), 1);
}
