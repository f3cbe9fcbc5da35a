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

bool client_allowed(websvr_context *ctx, const config *cfg, const usa *peer) {
    // A set list always parsed: the record was refused otherwise.
    if (cfg->texts[OPT_ACL] == nullptr || acl_allows_address(cfg->acl, cfg->num_acl, peer))
        return true;
    char text[ADDRESS_TEXT_SIZE];
    log_server_error(connectionless(ctx), "%s: %s is not allowed to connect",
                     "accept_new_connection", usa_to_text(peer, text));
    return false;
}
