// fuzz_protect - a "protect" key against a request target, split at the
// first newline of the input. The target goes through the dispatcher's
// decoding and mapping. Whole segments only: what a key covers by URI it
// also covers by file where both map through the root, and the other way
// round; the old byte-prefix rule on segment boundaries agrees where keys
// are written plainly; a covered target covers what lies below it.
#include "fuzz_support.h"
#include "platform/files.h"
#include "webserver/config/config.h"
#include "webserver/access/protect.h"
#include "webserver/access/uri_mapping.h"
#include "webserver/http/form_vars.h"

namespace {

const char ROOT[] = "/srv/root";
const char ALIASES[] = "/a=/srv/a,/b/=/srv/root/b2";

const config_list *aliases() {
    static config_list list = [] {
        config_list parsed{};
        config_list_parse(ALIASES, true, &parsed);
        return parsed;
    }();
    return &list;
}

bool under_root(const char *path) {
    size_t n = strlen(ROOT);
    return strncmp(path, ROOT, n) == 0 && (path[n] == '/' || path[n] == '\0');
}

// A key the old rule read the same way: no run of separators, no backslash.
bool is_plain_key(const std::string &key) {
    return key.find("//") == std::string::npos && key.find('\\') == std::string::npos;
}

bool maps_through_alias(const char *uri) {
    return uri_prefix_matches(uri, "/a", 2, false) || uri_prefix_matches(uri, "/b/", 3, false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input = fuzz::text(data, size);
    size_t cut = input.find('\n');
    if (cut == std::string::npos || input.find('\0') != std::string::npos) return 0;
    std::string key = input.substr(0, cut);
    std::string target = input.substr(cut + 1);
    if (target.empty() || target[0] != '/' || target.size() >= MAX_REQUEST_SIZE) return 0;

    char *uri = &target[0];
    int uri_len = static_cast<int>(strlen(uri));
    url_decode(uri, uri_len, uri, uri_len + 1, 0);
    remove_double_dots(uri);
    char path[PATH_BUFFER_SIZE];
    if (!map_uri_to_stored_path(ROOT, aliases(), uri, path)) path[0] = '\0';

    const bool by_uri = key_covers_segments(key.data(), key.size(), uri);
    if (is_plain_key(key))
        FUZZ_CHECK(by_uri == uri_prefix_matches(uri, key.data(), key.size(), false));
    if (by_uri && strlen(uri) + 3 < MAX_REQUEST_SIZE) {
        std::string below = std::string(uri) + (uri[strlen(uri) - 1] == '/' ? "x" : "/x");
        FUZZ_CHECK(key_covers_segments(key.data(), key.size(), below.c_str()));
    }

    protect_target t = {nullptr, path[0] != '\0' ? path : nullptr, ROOT, aliases()};
    const bool by_file = protect_key_covers(key.data(), key.size(), &t);
    char key_path[PATH_BUFFER_SIZE];
    const bool key_maps = !key.empty() && key.size() < PATH_BUFFER_SIZE && key[0] == '/' &&
                          map_uri_to_stored_path(ROOT, aliases(), key.c_str(), key_path);
    if (key_maps && path[0] != '\0' && !maps_through_alias(key.c_str()) &&
        !maps_through_alias(uri) && under_root(path) && under_root(key_path)) {
        FUZZ_CHECK(by_file == by_uri);
    }

    t.uri = uri;
    FUZZ_CHECK(protect_key_covers(key.data(), key.size(), &t) == (by_uri || by_file));
    return 0;
}
