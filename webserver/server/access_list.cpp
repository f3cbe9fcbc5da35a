// access_list - checking a client address against an access list.
#include "webserver/server/access_list.h"

#include <cstdlib>

#include "webserver/config/config.h"
#include "webserver/core/log.h"

int check_acl(websvr_context *ctx, const char *list, uint32_t remote_ip) {
    acl_rule *rules = nullptr;
    int32_t count = 0;
    char message[512];
    if (acl_parse(list, &rules, &count, message, sizeof message) != 0) {
        log_server_error(connectionless(ctx), "%s", message);
        return -1;
    }
    int verdict = acl_allows(rules, count, remote_ip);
    free(rules);
    return verdict;
}
