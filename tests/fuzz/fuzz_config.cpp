// fuzz_config - configuration file lines: split into name and value, the
// option looked up, and a record built with the value (files not looked at):
// refused with a reason, or holding the value and parsed forms that fit it.
#include "fuzz_support.h"
#include "webserver/config/config.h"
#include "webserver/config/config_file.h"
#include "webserver/core/log.h"
#include "webserver/server/options.h"
#include "webserver/server/access_list.h"
#include "webserver/config/option_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::string text = fuzz::text(data, size);
    FILE *fp = fmemopen(&text[0], size, "rb");
    if (fp == nullptr) return 0;
    char line[CONFIG_LINE_SIZE], name[CONFIG_LINE_SIZE], value[CONFIG_LINE_SIZE];
    // fgets splits a line longer than CONFIG_LINE_SIZE - 1 characters, so its rest is parsed as a
    // line of its own.
    while (fgets(line, sizeof line, fp) != nullptr) {
        int parsed = parse_config_line(line, name, value);
        // Only a result above zero yields a name and value to check; the other lines are skipped.
        if (parsed <= 0) continue;
        FUZZ_CHECK(strlen(name) > 0 && strlen(name) < sizeof name);
        FUZZ_CHECK(strpbrk(value, "\r\n#") == nullptr);
        size_t value_len = strlen(value);
        FUZZ_CHECK(value_len > 0 && value[value_len - 1] != ' ' && value[value_len - 1] != '\t');
        const option_row *row = find_option(name);
        if (row == nullptr) continue;
        int problems = 0;
        // The lambda captures nothing, so it converts to the plain function pointer the report
        // takes; it counts each problem through the pointer given with it and requires a non-empty
        // reason.
        config_report report = {[](void *count, int, const char *message) {
                                    FUZZ_CHECK(message[0] != '\0');
                                    ++*static_cast<int *>(count);
                                },
                                &problems};
        // CONFIG_SKIP_FILE_CHECKS keeps options that name files from looking at them.
        config *c = config_with_text(nullptr, row->slot, value, &report, CONFIG_SKIP_FILE_CHECKS);
        // A record is refused exactly when at least one problem was reported, and a kept one holds
        // the text as given.
        FUZZ_CHECK((c == nullptr) == (problems > 0));
        if (c == nullptr) continue;
        FUZZ_CHECK(strcmp(c->texts[row->slot], value) == 0);
        if (row->slot == OPT_PORTS) {
            FUZZ_CHECK(c->num_listen >= 1 && c->num_listen <= MAX_OPEN_LISTENERS);
            for (int i = 0; i < c->num_listen; i++)
                FUZZ_CHECK(c->listen[i].port >= 1 && c->listen[i].is_ssl == 0);
        }
        if (row->slot == OPT_MAX_THREADS) FUZZ_CHECK(c->max_threads >= 1);
        if (row->slot == OPT_IDLE_TIME) FUZZ_CHECK(c->idle_time >= 0);
        // With address 0 the verdict itself does not matter; -1 would mean a list the option
        // accepted is malformed for the access check.
        if (row->slot == OPT_ACL) FUZZ_CHECK(check_acl(fuzz::context(), value, 0) != -1);
        config_release(c);
    }
    fclose(fp);
    return 0;
}
