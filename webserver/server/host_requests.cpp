// host_requests - a bit set of pending requests in one atomic word.
#include "webserver/server/host_requests.h"

#include <atomic>

static std::atomic<int> pending_requests{0};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers post requests");

void post_host_request(int request) {
    pending_requests.fetch_or(request);
}

int take_host_requests() {
    return pending_requests.exchange(0);
}
