// fuzz_config - configuration file lines: split into name and value, the
// option looked up, and a configuration record built with the value, which
// keeps the value as given when it accepts it.
#include "fuzz_support.h"
#include "webserver/config_file.h"
#include "webserver/config.h"
#include "webserver/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::string text = fuzz::text(data, size);
    FILE *fp = fmemopen(&text[0], size, "rb");
    if (fp == nullptr) return 0;
    char line[CONFIG_LINE_SIZE], name[CONFIG_LINE_SIZE], value[CONFIG_LINE_SIZE];
    while (fgets(line, sizeof line, fp) != nullptr) {
        int parsed = parse_config_line(line, name, value);
        if (parsed <= 0) continue;
        FUZZ_CHECK(strlen(name) > 0 && strlen(name) < sizeof name);
        FUZZ_CHECK(strpbrk(value, "\r\n#") == nullptr);
        size_t value_len = strlen(value);
        FUZZ_CHECK(value_len > 0 && value[value_len - 1] != ' ' && value[value_len - 1] != '\t');
        const option_row *row = find_option(name);
        if (row == nullptr) continue;
        // Every value is checked when a record is built; the file checks
        // (root, auth_gpass) are left out, as they look at this machine.
        config *built = config_with_text(nullptr, row->slot, value, nullptr,
                                         CONFIG_SKIP_FILE_CHECKS);
        if (built != nullptr) {
            FUZZ_CHECK(built->texts[row->slot] != nullptr &&
                       strcmp(built->texts[row->slot], value) == 0);
            config_release(built);
        }
    }
    fclose(fp);
    return 0;
}
