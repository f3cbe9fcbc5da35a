// URI to path mapping: aliases on segment boundaries, the final path kept
// inside the directory it was mapped into, protect-style prefix matching.
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/strings.h"
#include "webserver/config/config.h"
#include "webserver/access/uri_mapping.h"

namespace {

// An "aliases" text in its parsed form.
struct alias_list {
    // Same ownership as in the protect test: parsed on construction, freed on destruction.
    config_list list{};
    explicit alias_list(const char *text) { config_list_parse(text, true, &list); }
    ~alias_list() { config_list_free(&list); }
};

} // namespace

namespace {

// Maps both slash kinds to the platform separator so the expected paths match map_uri_to_path's
// output.
std::string native(std::string p) {
    for (char &c : p)
        if (c == '/' || c == '\\') c = PLATFORM_SEPARATOR;
    return p;
}

// The alias text mixes valid items with ones that must be ignored: "noequals" has no '=', and
// "/e=" has an empty directory.
TEST(UriMapping, AliasesAndRoot) {
    const char *aliases = "/a=/srv/a,/b=/srv/b/,/c/=/srv/c,/deep/er=/srv/d,noequals,/e=";
    struct {
        const char *uri;
        const char *want; // nullptr: refused
    } cases[] = {
        {"/x.txt", "/www/x.txt"},
        {"/a", "/srv/a"},
        {"/a/", "/srv/a/"},
        {"/a/f.txt", "/srv/a/f.txt"},
        {"/a-secret/x", "/www/a-secret/x"},
        {"/ab", "/www/ab"},
        {"/b/f.txt", "/srv/b/f.txt"},
        // A name, not a dot segment; Windows would read it as "b".
        {"/b../secret.txt", FILE_NAMES_IGNORE_CASE ? nullptr : "/www/b../secret.txt"},
        {"/c/f.txt", "/srv/c/f.txt"},
        {"/c", "/www/c"},
        {"/deep/er/f", "/srv/d/f"},
        {"/deep/x", "/www/deep/x"},
        {"/noequals/x", "/www/noequals/x"}, // an item without a directory is no alias
        {"/e/x", "/www/e/x"},
        {"/", "/www/"},
        // Callers resolve dot segments first; a path that still holds one is refused.
        {"/../secret.txt", nullptr},
        {"/a/../../etc/passwd", nullptr},
        {"/a/./f", nullptr},
        {"/a/..", nullptr},
    };
    for (const auto &c : cases) {
        char path[PATH_BUFFER_SIZE];
        // Parsed afresh for each case, so no case can see another's list.
        alias_list parsed(aliases);
        // Returns 1 with the path filled, or 0. The refused rows also require an empty string in
        // path.
        int mapped = map_uri_to_path("/www", &parsed.list, c.uri, path);
        if (c.want == nullptr) {
            EXPECT_EQ(mapped, 0) << c.uri;
            EXPECT_STREQ(path, "") << c.uri;
        } else {
            EXPECT_EQ(mapped, 1) << c.uri;
            EXPECT_EQ(std::string(path), native(c.want)) << c.uri;
        }
    }
}

// After remove_double_dots, each mapped result must lie inside the alias or the root and contain
// no "..", whatever mix of slashes and dots the URI held.
TEST(UriMapping, DecodedDotsNeverLeaveTheDirectory) {
    // What a request's URI becomes after decoding and dot removal.
    const char *uris[] = {"/b/../secret.txt", "/b/..\\secret.txt", "/b\\..\\..\\secret.txt",
                          "/b/%2e%2e/x", "/b/../../../../etc/passwd"};
    for (const char *uri : uris) {
        std::string u = uri;
        // remove_double_dots edits the string's own buffer in place.
        remove_double_dots(&u[0]);
        char path[PATH_BUFFER_SIZE];
        alias_list parsed("/b=/srv/b");
        ASSERT_EQ(map_uri_to_path("/www", &parsed.list, u.c_str(), path), 1) << uri;
        std::string p = path;
        // Either directory is accepted, since dot removal can lift "/b/..." back to a URI outside
        // the alias.
        bool in_alias = path_is_inside(path, native("/srv/b").c_str());
        bool in_root = path_is_inside(path, native("/www").c_str());
        EXPECT_TRUE(in_alias || in_root) << uri << " -> " << p;
        EXPECT_EQ(p.find(".."), std::string::npos) << uri << " -> " << p;
    }
}

// The root is 251 characters. With "/1234567" the path is 259 = PATH_BUFFER_SIZE - 1, which fits
// with its terminator. "/12345678" needs one byte more, so it is refused and path is left empty.
TEST(UriMapping, PathsThatDoNotFitAreRefused) {
    char path[PATH_BUFFER_SIZE];
    std::string root(250, 'r');
    EXPECT_EQ(map_uri_to_path(("/" + root).c_str(), nullptr, "/12345678", path), 0);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(map_uri_to_path(("/" + root).c_str(), nullptr, "/1234567", path), 1);
    EXPECT_EQ(strlen(path), PATH_BUFFER_SIZE - 1);
    // A null root is refused.
    EXPECT_EQ(map_uri_to_path(nullptr, nullptr, "/x", path), 0);
}

// Names the Windows file system takes for other names (or their streams).
TEST(UriMapping, LooseSpellingsRefusedWhereNamesFold) {
    // Trailing dots, trailing spaces, ":" stream names, ".. " and "...": spellings the file system
    // reads as other names where names fold.
    const char *uris[] = {"/prot./p.txt",     "/prot /p.txt", "/prot/p.txt.",
                          "/prot:$I30/p.txt", "/.. /x",       "/.../x"};
    for (const char *uri : uris) {
        char path[PATH_BUFFER_SIZE];
        // Refused only where FILE_NAMES_IGNORE_CASE holds. Elsewhere they are ordinary names and
        // map normally.
        EXPECT_EQ(map_uri_to_path("/www", nullptr, uri, path), FILE_NAMES_IGNORE_CASE ? 0 : 1)
            << uri;
    }
}

// path_is_inside checks whole segments. A remaining "." or ".." segment makes it false, but "..x"
// is just a name, and "/" contains everything.
TEST(UriMapping, PathIsInside) {
    struct {
        const char *path, *dir;
        bool inside;
    } cases[] = {
        {"/srv/a", "/srv/a", true},      {"/srv/a/x", "/srv/a", true},
        {"/srv/a/x", "/srv/a/", true},   {"/srv/a-secret", "/srv/a", false},
        {"/srv/ab/x", "/srv/a", false},  {"/srv/a/../b", "/srv/a", false},
        {"/srv/a/./b", "/srv/a", false}, {"/srv/a/..x", "/srv/a", true},
        {"/srv", "/srv/a", false},       {"/x", "/", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(path_is_inside(native(c.path).c_str(), native(c.dir).c_str()), c.inside)
            << c.path << " in " << c.dir;
}

// Segment-boundary matching as in protect. Case is ignored only when the flag is set, and a key
// with a trailing slash needs that slash in the URI.
TEST(UriMapping, PrefixOnSegmentBoundaries) {
    struct {
        const char *uri, *key;
        bool ignore_case, match;
    } cases[] = {
        {"/prot", "/prot", false, true},         {"/prot/p.txt", "/prot", false, true},
        {"/protected/p", "/prot", false, false}, {"/prot-x", "/prot", false, false},
        {"/prot/p", "/prot/", false, true},      {"/prot", "/prot/", false, false},
        {"/PROT/p", "/prot", false, false},      {"/PROT/p", "/prot", true, true},
        {"/Prot", "/prot", true, true},          {"/x", "", false, true},
        {"/anything", "/", false, true},         {"/pro", "/prot", false, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(uri_prefix_matches(c.uri, c.key, strlen(c.key), c.ignore_case), c.match)
            << c.uri << " ~ " << c.key;
}

} // namespace
