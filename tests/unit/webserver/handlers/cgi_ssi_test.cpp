// Server-side includes: the byte scanner, include forms, exec, depth limit,
// oversized tags and the messages of every failure inside a page.
#include <gtest/gtest.h>

#include <string>

#include "unit/webserver/answer_fixture.h"
#include "unit/webserver/cgi_fixture.h"
#include "webserver/handlers/ssi.h"

using cgi_test::captured_log;

namespace {

// The client socket is the served end of a loopback, so all bytes a handler sends can be read back
// with finish(); only names ending in .shtml or .shtm are scanned for tags.
struct ssi_site {
    cgi_test::server srv;
    cgi_test::temp_dir root{"ssi"};
    cgi_test::loopback net;

    ssi_site() {
        srv.set(OPT_ROOT, root.str().c_str());
        srv.set(OPT_SSI_EXTENSIONS, ".shtml,.shtm");
        EXPECT_TRUE(net.open());
        srv.conn->client.sock = net.served;
    }
    // Scans the page (at level 0) and returns the bytes the client got.
    std::string scan(const std::string &name, const std::string &content) {
        std::string path = root.write(name, content);
        FILE *fp = file_open(path.c_str(), "rb");
        EXPECT_NE(fp, nullptr);
        send_ssi_file(srv.conn.get(), path.c_str(), fp, 0);
        fclose(fp);
        return net.finish();
    }
    std::string path_of(const std::string &name) const { return (root.path / name).string(); }
};

std::string without_cr(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
}

} // namespace

TEST(CgiSsi, OrdinaryTextTagsAndCommentsPassUnchanged) {
    ssi_site site;
    // Only "<!--#" starts a tag; "<!-- # -->" and "<!--X>" stay text, and the run of 10000 't'
    // bytes checks a long stretch of plain text.
    std::string page = "<html><b>bold</b> <p>x < y > z <!-- note --> <!-- # -->"
                       "<!--X> <a href=\"/\">link</a>\n" +
                       std::string(10000, 't') + "</html>\n";
    std::string out = site.scan("p.shtml", page);
    // EXPECT_TRUE with the first 200 bytes keeps a failure message short for a page of more than
    // 10 KB.
    EXPECT_TRUE(out == page) << out.substr(0, 200);
    EXPECT_TRUE(captured_log().empty());
}

TEST(CgiSsi, IncludeForms) {
    ssi_site site;
    site.root.write("inc/head.html", "HEAD<!--#exec \"not run\" -->");
    std::string absolute = site.root.write("abs.txt", "ABS");
    site.root.write("sub/near.txt", "NEAR");
    // virtual= names a path below the root, file= takes a path as given, and a bare quoted name is
    // found in the including page's directory, so "near.txt" from sub/page.shtml is sub/near.txt.
    std::string page = "a<!--#include virtual=\"/inc/head.html\" -->b"
                       "<!--#include file=\"" +
                       absolute +
                       "\" -->c"
                       "<!--#include \"near.txt\" -->d";
    // Plain files are copied as they are, tags and all.
    EXPECT_EQ(site.scan("sub/page.shtml", page), "aHEAD<!--#exec \"not run\" -->bABScNEARd");
    EXPECT_TRUE(captured_log().empty());
}

// A virtual name is a site path: its dot segments never climb above the
// root, and aliases apply to it as to requests.
TEST(CgiSsi, VirtualIncludeStaysBelowTheRoot) {
    // The root moves to www, so secret.txt lies outside it; every include that would reach it adds
    // nothing, while "/inc/../../ok.txt" still resolves to www/ok.txt.
    ssi_site site;
    site.srv.set(OPT_ROOT, (site.root.str() + "/www").c_str());
    site.srv.set(OPT_ALIASES, (std::string("/al=") + site.root.str() + "/shared").c_str());
    site.root.write("secret.txt", "SECRET");
    site.root.write("www/ok.txt", "OK");
    site.root.write("shared/s.txt", "SHARED");
    std::string page = "a<!--#include virtual=\"/../secret.txt\" -->"
                       "b<!--#include virtual=\"../secret.txt\" -->"
                       "c<!--#include virtual=\"/inc/../../ok.txt\" -->"
                       "d<!--#include virtual=\"/al/s.txt\" -->"
                       "e<!--#include virtual=\"/al/../../secret.txt\" -->f";
    // Only the third and fourth includes add text: OK from www and SHARED through the /al alias.
    EXPECT_EQ(site.scan("www/page.shtml", page), "abcOKdSHAREDef");
}

TEST(CgiSsi, IncludedSsiFileIsScannedInTurn) {
    ssi_site site;
    site.root.write("inc/head.html", "HEAD");
    // part.shtm matches an SSI extension, so its own include tag is replaced, unlike the .html
    // file in IncludeForms.
    site.root.write("part.shtm", "[<!--#include virtual=\"/inc/head.html\" -->]");
    EXPECT_EQ(site.scan("page.shtml", "<p><!--#include \"part.shtm\" --></p>"), "<p>[HEAD]</p>");
}

TEST(CgiSsi, SelfIncludeStopsAfterTenLevels) {
    ssi_site site;
    // Level 0 and ten nested includes each write an A; the eleventh include is refused with one
    // log line, and each level writes its B while unwinding, so 11 A's then 11 B's.
    std::string out = site.scan("self.shtml", "A<!--#include \"self.shtml\" -->B");
    EXPECT_EQ(out, std::string(11, 'A') + std::string(11, 'B'));
    ASSERT_EQ(captured_log().size(), 1u);
    EXPECT_EQ(captured_log()[0],
              "SSI #include level is too deep (" + site.path_of("self.shtml") + ")");
}

TEST(CgiSsi, ExecWritesTheCommandOutput) {
    ssi_site site;
    EXPECT_EQ(without_cr(site.scan("x.shtml", "[<!--#exec \"echo hello there\" -->]")),
              "[hello there\n]");
    EXPECT_TRUE(captured_log().empty());
}

TEST(CgiSsi, FailuresAreLoggedAndThePageGoesOn) {
    ssi_site site;
    // Each bad tag disappears from the output, which leaves just the digits 1 to 7, and writes one
    // log line.
    std::string page = "1<!--#echo var=\"DATE_LOCAL\" -->"
                       "2<!--#include nothing -->"
                       "3<!--#include virtual=\"/nope.html\" -->"
                       "4<!--#exec cmd -->"
                       "5<!--#includevirtual=\"/x\" -->6<!--#>7";
    EXPECT_EQ(site.scan("f.shtml", page), "1234567");
    // The name is mapped below the root like a request's URI.
    std::string missing = site.root.str() + "/nope.html";
    for (char &c : missing)
        if (c == '/' || c == '\\') c = PLATFORM_SEPARATOR;
    std::vector<std::string> &log = captured_log();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0], site.path_of("f.shtml") +
                          ": unknown SSI command: \"<!--#echo var=\"DATE_LOCAL\" -->\"");
    // The logged text of a bad tag starts right after the command word and ends with the closing
    // "-->".
    EXPECT_EQ(log[1], "Bad SSI #include: [ nothing -->]");
    EXPECT_EQ(log[2].rfind("Cannot open SSI #include: [ virtual=\"/nope.html\" -->]: fopen(" +
                               missing + "): ",
                           0),
              0u)
        << log[2];
    EXPECT_GT(log[2].size(), 60u); // the system's reason follows
    EXPECT_EQ(log[3], "Bad SSI #exec: [ cmd -->]");
    // The command word needs no blank after it.
    EXPECT_EQ(log[4].rfind("Cannot open SSI #include: [virtual=\"/x\" -->]: fopen(", 0), 0u);
    EXPECT_EQ(log[5], site.path_of("f.shtml") + ": unknown SSI command: \"<!--#>\"");
}

TEST(CgiSsi, UnfinishedTagAtTheEndIsWritten) {
    ssi_site site;
    // A tag start with no closing '>' before end of file is written out as it is, with no log
    // line.
    EXPECT_EQ(site.scan("u.shtml", "abc<!--#include virtual=\"/x"), "abc<!--#include virtual=\"/x");
    EXPECT_TRUE(captured_log().empty());
}

TEST(CgiSsi, OversizedTagLosesItsFirst4094Bytes) {
    ssi_site site;
    std::string tag = "<!--#";
    // The tag reaches 5000 bytes and the page contains no '>' at all, so the tag is never closed.
    for (int i = 0; tag.size() < 5000; i++) {
        tag += static_cast<char>('a' + i % 26);
    }
    std::string page = tag + " and the rest";
    // The first 4094 bytes are dropped with one log line; the remaining bytes are sent as plain
    // text.
    EXPECT_EQ(site.scan("big.shtml", page), page.substr(4094));
    ASSERT_EQ(captured_log().size(), 1u);
    EXPECT_EQ(captured_log()[0], site.path_of("big.shtml") + ": SSI tag is too large");
}

TEST(CgiSsi, RequestedPageGetsTheFixedHead) {
    ssi_site site;
    // The failed include writes nothing, so the body is just "x" and num_bytes_sent counts the
    // body only, not the head.
    std::string path = site.root.write("r.shtml", "<!--#include virtual=\"/missing\" -->x");
    handle_ssi_request(site.srv.conn.get(), path.c_str());
    EXPECT_EQ(site.srv.conn->request_info.status_code, 200);
    EXPECT_EQ(without_date(site.net.finish()),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\nx");
    EXPECT_EQ(site.srv.conn->num_bytes_sent, 1u);
}

TEST(CgiSsi, MissingPageIsAnInternalError) {
    ssi_site site;
    std::string path = site.path_of("gone.shtml");
    // A page that cannot be opened gives status 500, and the body carries the fopen path and the
    // system's reason.
    handle_ssi_request(site.srv.conn.get(), path.c_str());
    EXPECT_EQ(site.srv.conn->request_info.status_code, 500);
    std::string out = site.net.finish();
    EXPECT_EQ(out.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("\r\n\r\nError 500: Internal Server Error\nfopen(" + path + "): "),
              std::string::npos)
        << out;
}
