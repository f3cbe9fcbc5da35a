// Path mapping, index files, callback lookup, MIME types, If-Modified-Since
// and the listing's order and size texts, driven on a hand-built context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "unit/webserver/site_fixture.h"
#include "webserver/handlers/directory_listing.h"
#include "webserver/handlers/dispatch.h"
#include "webserver/handlers/static_file.h"

using site_test::native;
using site_test::scratch_dir;
using site_test::site;

// Aliases match whole leading segments, case-sensitively, before the root applies, and doubled
// separators collapse. Expected paths go through native() so they compare on either separator
// style.
TEST(SiteDispatch, UriToPathWithRootAndAliases) {
    site s;
    s.set(OPT_ROOT, "/srv/www/");
    s.set(OPT_ALIASES, "/pub=/data/share,/x/y=/other/");
    struct {
        const char *uri;
        const char *want;
    } cases[] = {
        {"/a.txt", "/srv/www/a.txt"},
        {"/dir//sub/f", "/srv/www/dir/sub/f"},
        {"/pub/a.txt", "/data/share/a.txt"},
        {"/pub", "/data/share"},
        {"/public/a", "/srv/www/public/a"}, // whole segments only
        {"/x/y/z", "/other/z"},
        {"/PUB/a.txt", "/srv/www/PUB/a.txt"},
    };
    for (const auto &c : cases) {
        // uri_to_path writes into a buffer of DISPATCH_PATH_SIZE bytes and returns 1 when the
        // mapped path fits.
        char path[DISPATCH_PATH_SIZE];
        EXPECT_EQ(uri_to_path(s.conn.get(), c.uri, path), 1) << c.uri;
        EXPECT_EQ(std::string(path), native(c.want)) << c.uri;
    }
    // Too long for a path buffer: the path comes out empty.
    std::string long_uri = "/" + std::string(300, 'a');
    char path[DISPATCH_PATH_SIZE];
    EXPECT_EQ(uri_to_path(s.conn.get(), long_uri.c_str(), path), 0);
    EXPECT_STREQ(path, "");
}

// Index names are tried in their configured order, so in "both" index.html wins over index.htm.
// The directory path is rewritten in place to the file found, and st is filled: sizes 1 and 5 are
// the lengths of the written contents.
TEST(SiteDispatch, IndexFileSearch) {
    scratch_dir d("index");
    d.file("second/index.htm", "x");
    d.file("both/index.html", "first");
    d.file("both/index.htm", "second");
    d.file("none/other.txt", "x");
    site s;
    s.set(OPT_INDEX_FILES, "index.html,index.htm,index.cgi");

    char path[DISPATCH_PATH_SIZE];
    file_info st{};
    // The doubled trailing separator checks that the index name is still joined with a single
    // separator.
    snprintf(path, sizeof(path), "%s/second//", d.str().c_str());
    fix_directory_separators(path);
    ASSERT_EQ(find_index_file(s.conn.get(), path, &st), 1);
    EXPECT_EQ(std::string(path), native(d.str() + "/second/index.htm"));
    EXPECT_EQ(st.size, 1u);

    snprintf(path, sizeof(path), "%s/both/", d.str().c_str());
    fix_directory_separators(path);
    ASSERT_EQ(find_index_file(s.conn.get(), path, &st), 1);
    EXPECT_EQ(std::string(path), native(d.str() + "/both/index.html"));
    EXPECT_EQ(st.size, 5u);

    // On a miss the result is 0, but the trailing separator is still stripped from path.
    snprintf(path, sizeof(path), "%s/none/", d.str().c_str());
    fix_directory_separators(path);
    EXPECT_EQ(find_index_file(s.conn.get(), path, &st), 0);
    EXPECT_EQ(std::string(path), native(d.str() + "/none")) << "no trailing separator";

    // A name that would pass the path buffer is skipped, not cut.
    std::string dir = d.str() + "/both/";
    // Joined to the directory, a 260-byte name would overflow the path buffer. It is passed over
    // and the next name, index.htm, is found.
    s.set(OPT_INDEX_FILES, (std::string(260, 'n') + ",index.htm").c_str());
    snprintf(path, sizeof(path), "%s", dir.c_str());
    fix_directory_separators(path);
    ASSERT_EQ(find_index_file(s.conn.get(), path, &st), 1);
    EXPECT_EQ(std::string(path), native(d.str() + "/both/index.htm"));
}

// Two distinct empty handlers, so a match can be told apart by its function pointer as well as by
// its user_data.
static void handler_a(websvr_connection *, const websvr_request_info *, void *) {}
static void handler_b(websvr_connection *, const websvr_request_info *, void *) {}

TEST(SiteDispatch, CallbackLookup) {
    site s;
    websvr_context *ctx = s.ctx.get();
    int tag_a = 1, tag_b = 2, tag_c = 3;
    // Fills the next slot of ctx->callbacks directly and bumps num_callbacks. A null pattern
    // together with a status code makes an error-status entry.
    auto add = [&](const char *pattern, websvr_callback_t h, int is_auth, int status, void *ud) {
        uri_callback &cb = ctx->callbacks[ctx->num_callbacks++];
        cb.uri_pattern = pattern ? dup_string(pattern) : nullptr;
        cb.handler = h;
        cb.is_auth = static_cast<int16_t>(is_auth);
        cb.status_code = status;
        cb.user_data = ud;
    };
    // The first "/admin" entry is non-auth and the third is auth. A lookup with 0 or 1 as its
    // second argument therefore reaches tag_a or tag_c respectively.
    add("/admin", handler_a, 0, -1, &tag_a);
    add("/api/*/x*", handler_b, 0, -1, &tag_b);
    add("/admin", handler_b, 1, -1, &tag_c);
    add(nullptr, handler_a, 0, 404, &tag_c);

    callback_match m{};
    ASSERT_EQ(lookup_callback(ctx, 0, "/admin", 0, &m), 1);
    EXPECT_EQ(m.handler, handler_a);
    EXPECT_EQ(m.user_data, &tag_a);
    ASSERT_EQ(lookup_callback(ctx, 1, "/admin", 0, &m), 1);
    EXPECT_EQ(m.user_data, &tag_c);
    // Patterns must cover the whole URI and compare case-sensitively, so a trailing slash or
    // uppercase letters give no match.
    EXPECT_EQ(lookup_callback(ctx, 0, "/admin/", 0, &m), 0);
    EXPECT_EQ(lookup_callback(ctx, 0, "/ADMIN", 0, &m), 0);
    EXPECT_EQ(lookup_callback(ctx, 0, "/api/v1/x", 0, &m), 1);
    EXPECT_EQ(m.user_data, &tag_b);
    EXPECT_EQ(lookup_callback(ctx, 0, "/api/v1/y", 0, &m), 0);
    // A null URI with a status code looks up the status entry. Status 500 has none, so that lookup
    // returns 0.
    ASSERT_EQ(lookup_callback(ctx, 0, nullptr, 404, &m), 1);
    EXPECT_EQ(m.user_data, &tag_c);
    EXPECT_EQ(lookup_callback(ctx, 0, nullptr, 500, &m), 0);
}

TEST(SiteStaticFile, MimeTypes) {
    site s;
    // get_mime_type fills a pointer and length into t; they are copied into a std::string for
    // comparison.
    auto type_of = [&](const char *path) {
        vec t{};
        get_mime_type(s.conn->cfg, path, &t);
        return std::string(t.ptr, t.len);
    };
    struct {
        const char *path;
        const char *want;
    } builtin[] = {
        {"/doc/a.HTML", "text/html"},
        {"a.htm", "text/html"},
        {"x.shtml", "text/html"},
        {"x.shtm", "text/html"},
        {"s.css", "text/css"},
        {"j.js", "application/x-javascript"},
        {"f.rar", "application/x-arj-compressed"},
        {"f.ra", "audio/x-pn-realaudio"},
        {"f.tgz", "application/x-tar-gz"},
        {"f.tar.gz", "application/x-gunzip"},
        {"f.bmp", "image/bmp"},
        {"f.jpeg", "image/jpeg"},
        {"f.unknown", "text/plain"},
        {"noext", "text/plain"},
        {".html", "text/plain"},
        {"x.html", "text/html"},
    };
    // Built-in extensions compare case-insensitively, and ".rar" and ".ra" are told apart. A name
    // that is nothing but an extension, like ".html", falls back to text/plain, as do unknown and
    // missing extensions.
    for (const auto &c : builtin)
        EXPECT_EQ(type_of(c.path), c.want) << c.path;

    // Configured types take precedence over built-ins: ".html" is overridden even when spelled
    // "HTML", while ".css" still comes from the built-in list.
    s.set(OPT_MIME_TYPES, ".txt=text/x-custom,.html=application/xhtml+xml,.x=a/b");
    EXPECT_EQ(type_of("a.txt"), "text/x-custom");
    EXPECT_EQ(type_of("a.HTML"), "application/xhtml+xml");
    EXPECT_EQ(type_of("a.css"), "text/css");
    EXPECT_EQ(type_of(".x"), "a/b"); // the configured list also takes a path of equal length
}

TEST(SiteStaticFile, IfModifiedSince) {
    file_info st{};
    st.modification_time = 1797082895; // 2026-12-12 13:41:35 UTC
    struct {
        const char *header;
        bool want;
    } cases[] = {
        {nullptr, false},
        {"12 Dec 2026 13:41:35", true}, // the Last-Modified time itself
        {"12 Dec 2026 13:41:36", true},
        {"12 Dec 2026 13:41:34", false},
        {"garbage", false},
    };
    for (const auto &c : cases) {
        site s;
        // The lowercase spelling here and the mixed case below both reach the header, so its name
        // is matched case-insensitively.
        if (c.header) s.header("if-modified-since", c.header);
        EXPECT_EQ(is_not_modified(s.conn.get(), &st), c.want) << (c.header ? c.header : "none");
    }
    st.modification_time = 0; // a file older than the fallback date
    site s;
    s.header("If-Modified-Since", "garbage");
    EXPECT_TRUE(is_not_modified(s.conn.get(), &st));
}

// The entity tag is the modification time and size in lowercase hex, joined by a dot and quoted.
// Only GET and HEAD can get a not-modified verdict, and a present If-None-Match settles the answer
// alone.
TEST(SiteStaticFile, IfNoneMatchComesFirst) {
    file_info st{};
    st.modification_time = 1797082895; // 6b1d4f0f
    st.size = 10000;                   // 2710
    struct {
        const char *if_none_match;
        const char *if_modified_since;
        const char *method;
        bool want;
    } cases[] = {
        {"\"6b1d4f0f.2710\"", nullptr, "GET", true},
        {"W/\"6b1d4f0f.2710\"", nullptr, "GET", true}, // compared weakly
        {" \"a\", W/\"b\",\"6b1d4f0f.2710\" ", nullptr, "GET", true},
        {"*", nullptr, "HEAD", true},
        {"\"6b1d4f0f.2711\"", nullptr, "GET", false},
        {"6b1d4f0f.2710", nullptr, "GET", false}, // no quotes: no entity tag
        {"\"6b1d4f0f.2710", nullptr, "GET", false},
        {"\"6B1D4F0F.2710\"", nullptr, "GET", false}, // tags compare byte for byte
        {"\"6b1d4f0f.2710\"", nullptr, "POST", false},
        // If-None-Match decides; If-Modified-Since is then not looked at.
        {"\"other\"", "12 Dec 2026 13:41:35", "GET", false},
        {"\"6b1d4f0f.2710\"", "12 Dec 2000 00:00:00", "GET", true},
    };
    for (const auto &c : cases) {
        site s;
        s.conn->request_info.request_method = const_cast<char *>(c.method);
        s.header("If-None-Match", c.if_none_match);
        if (c.if_modified_since) s.header("If-Modified-Since", c.if_modified_since);
        EXPECT_EQ(is_not_modified(s.conn.get(), &st), c.want)
            << c.method << " " << c.if_none_match << " / "
            << (c.if_modified_since ? c.if_modified_since : "-");
    }
    // "*" matches any tag only when it is the whole list. An empty list or a bare weak prefix
    // matches nothing, and an unparseable entry is skipped so later ones still count.
    EXPECT_TRUE(etag_list_matches("*", "x"));
    EXPECT_FALSE(etag_list_matches("*, \"y\"", "x")); // "*" stands alone
    EXPECT_FALSE(etag_list_matches("", "x"));
    EXPECT_FALSE(etag_list_matches("W/", "x"));
    EXPECT_TRUE(etag_list_matches("junk, \"x\"", "x"));
}

// Below 1024 the size prints in bytes. Above that it prints with one decimal in k, M or G,
// switching unit only at the exact power of 1024, so 1048575 shows as 1024.0k. A directory prints
// [DIRECTORY] whatever its size.
TEST(SiteListing, SizeTexts) {
    struct {
        uint64_t size;
        int dir;
        const char *want;
    } cases[] = {
        {0, 0, "0"},
        {1023, 0, "1023"},
        {1024, 0, "1.0k"},
        {1536, 0, "1.5k"},
        {1048575, 0, "1024.0k"},
        {1048576, 0, "1.0M"},
        {1073741823, 0, "1024.0M"},
        {1073741824, 0, "1.0G"},
        {5ull << 30, 0, "5.0G"},
        {4096, 1, "[DIRECTORY]"},
    };
    for (const auto &c : cases) {
        file_info st{};
        st.size = c.size;
        st.is_directory = c.dir;
        char text[64];
        format_listing_size(&st, text, sizeof(text));
        EXPECT_STREQ(text, c.want) << c.size;
    }
}

// Directories always come first. The query's first letter picks the key (n name, s size, d time),
// and a trailing d reverses the order within each group. Names compare case-insensitively, so
// A.txt precedes b.txt, and a null query sorts by name.
TEST(SiteListing, SortOrders) {
    struct spec {
        const char *name;
        int dir;
        uint64_t size;
        int64_t time;
    };
    const spec entries[] = {{"b.txt", 0, 30, 300},
                            {"A.txt", 0, 10, 200},
                            {"zz", 1, 0, 100},
                            {"c", 0, 20, 100},
                            {"Dd", 1, 0, 50}};
    struct {
        const char *query;
        std::vector<std::string> want;
    } cases[] = {
        {nullptr, {"Dd", "zz", "A.txt", "b.txt", "c"}}, {"na", {"Dd", "zz", "A.txt", "b.txt", "c"}},
        {"nd", {"zz", "Dd", "c", "b.txt", "A.txt"}},    {"s", {"Dd", "zz", "A.txt", "c", "b.txt"}},
        {"sd", {"Dd", "zz", "b.txt", "c", "A.txt"}},    {"d", {"Dd", "zz", "c", "A.txt", "b.txt"}},
        {"dd", {"zz", "Dd", "b.txt", "A.txt", "c"}},
    };
    for (const auto &c : cases) {
        site s;
        s.conn->request_info.query_string = const_cast<char *>(c.query);
        std::vector<listing_entry> v;
        for (const spec &e : entries) {
            listing_entry le{};
            le.conn = s.conn.get();
            le.file_name = const_cast<char *>(e.name);
            le.st.is_directory = e.dir;
            le.st.size = e.size;
            le.st.modification_time = e.time;
            v.push_back(le);
        }
        qsort(v.data(), v.size(), sizeof(listing_entry), compare_listing_entries);
        std::vector<std::string> got;
        for (const listing_entry &le : v)
            got.push_back(le.file_name);
        if (c.query != nullptr && c.query[0] == 's') {
            // Directories tie on size: their order is not defined.
            std::sort(got.begin(), got.begin() + 2);
        }
        EXPECT_EQ(got, c.want) << (c.query ? c.query : "none");
    }
    // Unknown keys compare equal, except that directories still come first.
    site s;
    // With an unknown key, two files compare equal, while a directory still sorts ahead of a file
    // in either argument order.
    s.conn->request_info.query_string = const_cast<char *>("q");
    listing_entry a{s.conn.get(), const_cast<char *>("a"), {0, 1, 1, {}}};
    listing_entry b{s.conn.get(), const_cast<char *>("b"), {0, 2, 2, {}}};
    listing_entry d{s.conn.get(), const_cast<char *>("d"), {1, 0, 0, {}}};
    EXPECT_EQ(compare_listing_entries(&a, &b), 0);
    EXPECT_EQ(compare_listing_entries(&a, &d), 1);
    EXPECT_EQ(compare_listing_entries(&d, &a), -1);
}
