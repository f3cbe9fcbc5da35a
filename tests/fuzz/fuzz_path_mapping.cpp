// fuzz_path_mapping - a request target to a file path: decoding, dot-segment
// removal and mapping through the root or an alias. The URI that comes out is
// a normal path, and the file path stays inside the directory it was mapped
// into.
#include "fuzz_support.h"
#include "webserver/handlers/dispatch.h"
#include "webserver/http/form_vars.h"

namespace {

const char ROOT[] = "/srv/root";
// Directories with and without a trailing separator, prefixes likewise.
const char ALIASES[] = "/a=/srv/a,/b=/srv/b/,/c/=/srv/c,/d/=/srv/d/";
const char *const MAPPED_DIRS[] = {ROOT, "/srv/a", "/srv/b", "/srv/c", "/srv/d"};

bool has_segment(const char *path, const char *segment) {
    size_t n = strlen(segment);
    for (const char *p = path; (p = strchr(p, '/')) != nullptr; p++) {
        if (strncmp(p + 1, segment, n) == 0 && (p[1 + n] == '/' || p[1 + n] == '\0')) return true;
    }
    return false;
}

// path is dir itself or below it, on a segment boundary.
bool is_inside(const char *path, const char *dir) {
    size_t n = strlen(dir);
    return strncmp(path, dir, n) == 0 && (path[n] == '/' || path[n] == '\0');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size >= MAX_REQUEST_SIZE || data[0] != '/') return 0;
    std::string input = fuzz::text(data, size);
    if (input.find('\0') != std::string::npos) return 0; // the request line ends there
    websvr_context *ctx = fuzz::context();
    fuzz::set_option(ctx, OPT_ROOT, ROOT);
    fuzz::set_option(ctx, OPT_ALIASES, ALIASES);
    websvr_connection conn;
    fuzz::init_connection(&conn);

    // The steps of the dispatcher, in its order.
    char *uri = &input[0];
    char *query = strchr(uri, '?');
    if (query != nullptr) *query = '\0';
    int uri_len = static_cast<int>(strlen(uri));
    url_decode(uri, uri_len, uri, uri_len + 1, 0);
    remove_double_dots(uri);
    if (uri[0] == '/') {
        FUZZ_CHECK(!has_segment(uri, ".") && !has_segment(uri, ".."));
        FUZZ_CHECK(strstr(uri, "//") == nullptr);
    }

    char path[DISPATCH_PATH_SIZE];
    uri_to_path(&conn, uri, path);
    FUZZ_CHECK(strlen(path) < DISPATCH_PATH_SIZE);
    if (path[0] != '\0') {
        bool inside = false;
        for (const char *dir : MAPPED_DIRS)
            inside = inside || is_inside(path, dir);
        FUZZ_CHECK(inside);
        FUZZ_CHECK(!has_segment(path, ".."));
    }
    return 0;
}
