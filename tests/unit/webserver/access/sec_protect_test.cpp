// protect matching by URI and by the file a key names, the names the server
// withholds, and the file a bare SSI include names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/files.h"
#include "webserver/config/config.h"
#include "webserver/access/protect.h"
#include "webserver/access/served_names.h"
#include "webserver/access/uri_mapping.h"

namespace {

// A list text in its parsed form, as the configuration holds it.
struct parsed_list {
    // Value-initialized before parsing. The destructor frees the list through config_list_free, so
    // a parsed_list owns its list.
    config_list list{};
    explicit parsed_list(const char *text) { config_list_parse(text, true, &list); }
    ~parsed_list() { config_list_free(&list); }
};

// Rewrites both slash kinds to PLATFORM_SEPARATOR so expected paths compare on either platform,
// for example "/www/prot" becomes "\www\prot" on Windows.
std::string native(std::string p) {
    for (char &c : p)
        if (c == '/' || c == '\\') c = PLATFORM_SEPARATOR;
    return p;
}

// A key covers a text only up to a segment boundary, so "/prot" covers "/prot/x.txt" but not
// "/protx/a.txt". A key with a trailing slash needs that slash. Repeated separators count as one,
// both slash kinds separate, and case folds only where FILE_NAMES_IGNORE_CASE says so.
TEST(Protect, KeysCoverWholeSegments) {
    // Case rows expect a match only on platforms whose file names ignore case. "ü" never matches
    // "u".
    const bool folds = FILE_NAMES_IGNORE_CASE;
    struct {
        const char *key, *text;
        bool covered;
    } cases[] = {
        {"/prot", "/prot", true},
        {"/prot", "/prot/", true},
        {"/prot", "/prot/x.txt", true},
        {"/prot", "/protx/a.txt", false},
        {"/prot", "/pro", false},
        {"/prot", "/", false},
        {"/prot/", "/prot/x", true},
        {"/prot/", "/prot", false},
        {"", "/anything", true},
        {"/", "/anything", true},
        {"/a//b", "/a/b/x", true},
        {"/a/b", "/a//b/x", true},
        {"/Prot", "/prot/x", folds},
        {"/geschützt", "/GESCHÜTZT/x.txt", folds},
        {"/geschützt", "/geschutzt/x.txt", false},
        {"/a/b", "/a\\b\\x", true},
        {"/a\\b", "/a/b/x", true},
    };
    // The key's length is passed separately, so the function reads only that many key characters.
    for (const auto &c : cases)
        EXPECT_EQ(key_covers_segments(c.key, strlen(c.key), c.text), c.covered)
            << c.key << " over " << c.text;
}

// protect_key_covers judges by the mapped file as well as the URI. A file under root plus key
// stays guarded whether it is reached through an alias or has no URI at all.
TEST(Protect, AKeyGuardsItsFileUnderEveryUri) {
    const std::string in_prot = native("/www/prot/x.txt");
    const std::string elsewhere = native("/www/other/x.txt");
    struct {
        const char *uri;
        const std::string *path;
        const char *aliases;
        bool covered;
    } cases[] = {
        {"/prot/x.txt", &in_prot, nullptr, true},
        // An alias onto the protected folder is another way to the same file.
        {"/b/x.txt", &in_prot, "/b=/www/prot", true},
        {nullptr, &in_prot, nullptr, true}, // an included file has no URI
        {"/other/x.txt", &elsewhere, nullptr, false},
        {nullptr, &elsewhere, nullptr, false},
    };
    for (const auto &c : cases) {
        parsed_list aliases(c.aliases);
        // Fields in order: URI, mapped path, document root, alias list.
        protect_target target = {c.uri, c.path->c_str(), "/www", &aliases.list};
        // 5 is strlen("/prot").
        EXPECT_EQ(protect_key_covers("/prot", 5, &target), c.covered)
            << (c.uri ? c.uri : "(none)") << " " << *c.path;
    }

    // "/prot" and the catch-all "/" both cover this target. The result must be the p.pw of the
    // "/prot" item.
    protect_target target = {"/prot/x.txt", in_prot.c_str(), "/www", nullptr};
    vec file = {nullptr, 0};
    parsed_list protect("/a=a.pw,/prot=p.pw,/=all.pw");
    ASSERT_EQ(find_protecting_item(&protect.list, &target, &file), 1);
    EXPECT_EQ(std::string(file.ptr, file.len), "p.pw");
    // A target outside "/a" and "/prot" on both URI and path. With no catch-all in the list, no
    // item protects it, and the result is 0.
    target.uri = "/z";
    target.path = "/elsewhere/z";
    parsed_list narrower("/a=a.pw,/prot=p.pw");
    EXPECT_EQ(find_protecting_item(&narrower.list, &target, &file), 0);
}

// is_withheld_path refuses any name ending in ".htpasswd", in any case. It refuses ".put-N-N.tmp"
// upload leftovers only as the last segment, and only with the leading dot.
TEST(ServedNames, PasswordFilesAndUnfinishedUploads) {
    struct {
        const char *path;
        bool withheld, entry;
    } cases[] = {
        {"/www/.htpasswd", true, false},
        {"/www/users.htpasswd", true, false},
        {"/www/.HTPASSWD", true, false},
        {".htpasswd", true, true},
        {".HTPASSWD", true, FILE_NAMES_IGNORE_CASE}, // the same file where case folds
        {"users.htpasswd", true, false},
        {"/www/d/.put-12-0.tmp", true, true},
        {".PUT-1-7.TMP", true, true},
        {"/www/.put-1-0.tmp/x.txt", false, false},
        {"/www/put-1-0.tmp", false, false},
        {"/www/index.html", false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(is_withheld_path(c.path), c.withheld) << c.path;
        // Takes the part after the last '/'. It equals c.path only for rows without a slash, so
        // is_withheld_entry is checked on bare names alone.
        const char *name = strrchr(c.path, '/') ? strrchr(c.path, '/') + 1 : c.path;
        if (name == c.path) {
            EXPECT_EQ(is_withheld_entry(name), c.entry) << c.path;
        }
    }
}

// map_name_beside_page resolves an include name in the page's directory. It may climb with ".." up
// to, but not above, the root or alias directory that holds the page. A leading slash stays
// relative, and pages outside the root and every alias are refused.
TEST(SsiNames, BareIncludesStayInTheirDirectory) {
    struct {
        const char *page, *name, *want; // want nullptr: refused
    } cases[] = {
        {"/www/sub/page.shtml", "x.html", "/www/sub/x.html"},
        {"/www/sub/page.shtml", "../x.html", "/www/x.html"},
        {"/www/sub/page.shtml", "./a/../b.html", "/www/sub/b.html"},
        {"/www/sub/page.shtml", "../../secret.txt", nullptr},
        {"/www/page.shtml", "../secret.txt", nullptr},
        {"/www/sub/page.shtml", "/etc/passwd", "/www/sub/etc/passwd"},
        {"/srv/al/p.shtml", "y.html", "/srv/al/y.html"},
        {"/srv/al/p.shtml", "../y.html", nullptr},
        {"/elsewhere/p.shtml", "y.html", nullptr},
    };
    parsed_list aliases("/al=/srv/al");
    for (const auto &c : cases) {
        char path[PATH_BUFFER_SIZE];
        // Only the page is made native. The name is passed as written.
        int ok = map_name_beside_page("/www", &aliases.list, native(c.page).c_str(), c.name, path);
        EXPECT_EQ(ok, c.want != nullptr ? 1 : 0) << c.page << " + " << c.name;
        if (c.want != nullptr) {
            EXPECT_EQ(std::string(path), native(c.want)) << c.name;
        }
    }
}

} // namespace
