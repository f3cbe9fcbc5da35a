// fuzz_config - configuration file lines: split into name and value, the
// option looked up, and the setters that only check a value's syntax run.
#include "fuzz_support.h"
#include "webserver/config_file.h"
#include "webserver/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::string text = fuzz::text(data, size);
    FILE *fp = fmemopen(&text[0], size, "rb");
    if (fp == nullptr) return 0;
    websvr_context *ctx = fuzz::context();
    char line[CONFIG_LINE_SIZE], name[CONFIG_LINE_SIZE], value[CONFIG_LINE_SIZE];
    while (fgets(line, sizeof line, fp) != nullptr) {
        int parsed = parse_config_line(line, name, value);
        if (parsed <= 0) continue;
        FUZZ_CHECK(strlen(name) > 0 && strlen(name) < sizeof name);
        FUZZ_CHECK(strpbrk(value, "\r\n#") == nullptr);
        size_t value_len = strlen(value);
        FUZZ_CHECK(value_len > 0 && value[value_len - 1] != ' ' && value[value_len - 1] != '\t');
        const option_row *row = find_option(name);
        if (row == nullptr || row->setter == nullptr) continue;
        // The list, access-list and number setters touch no file or socket.
        switch (row->slot) {
        case OPT_PROTECT:
        case OPT_CGI_ENV:
        case OPT_ALIASES:
        case OPT_MIME_TYPES:
        case OPT_ACL:
        case OPT_MAX_THREADS: {
            int result = row->setter(ctx, value);
            FUZZ_CHECK(result == 0 || result == 1);
            break;
        }
        default:
            break;
        }
    }
    fclose(fp);
    return 0;
}
