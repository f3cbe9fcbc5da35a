// fuzz_ssi - the server-side include scanner over a page: text, comments,
// directives split anywhere, over-long tags, includes that nest. Pages that
// would run a command are left out, and names lose their separators, so that
// an include reads nothing outside the scratch root and the current directory.
#include "fuzz_support.h"
#include "webserver/handlers/ssi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string page = fuzz::text(data, size);
    // #exec runs a shell command: never from fuzzed text.
    if (page.find("exec") != std::string::npos) return 0;
    for (char &c : page) {
        if (c == '/') c = '_';
    }
    if (size == 0) return 0;
    websvr_context *ctx = fuzz::context();
    fuzz::set_option(ctx, OPT_ROOT, "/nonexistent-fuzz-root");
    fuzz::set_option(ctx, OPT_SSI_EXTENSIONS, ".shtml,.shtm");
    websvr_connection conn;
    fuzz::init_connection(&conn);
    FILE *fp = fmemopen(&page[0], size, "rb");
    if (fp == nullptr) return 0;
    send_ssi_file(&conn, "/nonexistent-fuzz-root/page.shtml", fp, 0);
    fclose(fp);
    return 0;
}
