// request_cycle - one request on a held connection: its head parsed and
// checked, the request dispatched and logged, and the connection settled
// for the next request or closed.
#include "webserver/server/request_cycle.h"

#include <cstdlib>
#include <cstring>

#include "platform/local_time.h"
#include "platform/net.h"
#include "webserver/config/config.h"
#include "webserver/core/log.h"
#include "webserver/handlers/dispatch.h"
#include "webserver/http/persistence.h"
#include "webserver/http/request_body.h"
#include "webserver/http/request_framing.h"
#include "webserver/http/request_head.h"
#include "webserver/http/response.h"
#include "webserver/server/access_list.h"
#include "webserver/server/connection_loop.h"
#include "webserver/server/workers.h"

int64_t keep_alive_timeout_seconds(websvr_context *ctx) {
    config *cfg = config_acquire(ctx);
    int64_t seconds = cfg->keep_alive_timeout;
    config_release(cfg);
    return seconds;
}

// Whether the access list of the request's configuration lets the client in:
// a list changed since the accept applies to kept-open connections too
// (denied ones close without an answer, as at the accept).
bool client_still_allowed(websvr_connection *conn) {
    return client_allowed(conn->ctx, conn->cfg, &conn->client.rsa);
}

void decide_keep_open(websvr_connection *conn) {
    conn->keep_open = 0;
    if (conn->held == nullptr || conn->cfg == nullptr || !conn->cfg->keep_alive ||
        conn->held->requests + 1 >= MAX_REQUESTS_PER_CONNECTION || read_stop_flag(conn->ctx) != 0 ||
        !client_wants_keep_open(&conn->request_info)) {
        return;
    }
    conn->keep_open = 1;
    // An answer written in two parts (a head, then a file), or one behind
    // another on the same connection, must not wait for an acknowledgement
    // the client delays until it has a whole answer.
    if (!conn->held->no_delay) {
        net_set_no_delay(conn->client.sock);
        conn->held->no_delay = 1;
    }
}

static void reset_connection(websvr_connection *conn) {
    websvr_request_info *ri = &conn->request_info;
    free(ri->remote_user);
    if (conn->free_post_data) {
        free(ri->post_data);
    }
    conn->free_post_data = 0;
    conn->num_bytes_sent = 0;
    conn->head_len = 0;
    conn->keep_open = 0;
    conn->length_promised = 0;
    conn->promised_bytes = 0;
    conn->body_state = 0;
    conn->write_failed = 0;
    conn->body_length = 0;
    conn->answer_bytes = 0;
    conn->answer_waited_ms = 0;
    conn->nonce_verdict = 0;
    conn->gathered = nullptr;
    conn->body_wanted = 0;
    conn->wants_worker = 0;
    conn->answer_started = 0;
    memset(ri, 0, sizeof *ri);
}

void release_parked_request(client_connection *c) {
    gathered_body *body = &c->body;
    free(body->memory);
    if (body->file != nullptr) fclose(body->file);
    memset(body, 0, sizeof *body);
    free(c->parked);
    c->parked = nullptr;
    c->gather_want = 0;
}

// A pass wants a body the client is still sending, or a worker: the
// request waits in the held connection, unanswered, while the loop gathers
// the body or a worker takes it. A request parked before (on the loop) is
// parked again, from what this pass has.
static void park_request(websvr_connection *conn) {
    client_connection *held = conn->held;
    parked_request *p = static_cast<parked_request *>(malloc(sizeof *p));
    if (p == nullptr) {
        free(conn->wanted_target);
        conn->wanted_target = nullptr;
        conn->body_wanted = 0;
        conn->wants_worker = 0;
        conn->keep_open = 0;
        send_http_error(conn, 500, "Internal Server Error", "%s", "Out of memory");
        return;
    }
    websvr_request_info *ri = &conn->request_info;
    free(ri->remote_user);
    ri->remote_user = nullptr;
    p->info = *ri;
    p->info.post_data = nullptr;
    p->info.post_data_len = 0;
    p->head_len = conn->head_len;
    p->keep_open = conn->keep_open;
    p->nonce_verdict = conn->nonce_verdict;
    p->body_length = conn->body_length;
    p->birth_time = conn->birth_time;
    if (conn->wanted_target != nullptr) {
        copy_bounded(p->target, conn->wanted_target, sizeof p->target);
        p->info.uri = p->target;
        free(conn->wanted_target);
        conn->wanted_target = nullptr;
    }
    free(held->parked);
    held->parked = p;
    held->gather_want = conn->body_wanted ? conn->body_length : 0;
    held->continue_due = conn->body_wanted && waits_for_continue(ri) ? 1 : 0;
}

// The body bytes that came with the head; bytes past the body belong to the
// next request.
static void point_at_held_body(websvr_connection *conn) {
    websvr_request_info *ri = &conn->request_info;
    client_connection *held = conn->held;
    int leftover = held->buffered - conn->head_len;
    ri->post_data = held->buf + conn->head_len;
    ri->post_data_len = conn->keep_open && static_cast<uint64_t>(leftover) > conn->body_length
                            ? static_cast<int32_t>(conn->body_length)
                            : leftover;
}

// Whether the pass set the request aside (parked, unanswered, unlogged).
static bool set_aside(websvr_connection *conn) {
    if (conn->body_wanted || conn->wants_worker) park_request(conn);
    return conn->body_wanted || conn->wants_worker;
}

// The second pass of a parked request, with its body gathered (or failed).
static void resume_parked(websvr_connection *conn) {
    client_connection *held = conn->held;
    parked_request *p = held->parked;
    conn->request_info = p->info;
    conn->head_len = p->head_len;
    conn->keep_open = p->keep_open;
    conn->nonce_verdict = p->nonce_verdict;
    conn->body_length = p->body_length;
    conn->birth_time = p->birth_time;
    if (held->gather_want > 0) {
        conn->gathered = &held->body;
        conn->body_state = held->body.failed ? -1 : 1;
    } else {
        point_at_held_body(conn);
    }
    handle_request(conn);
    if (set_aside(conn)) return;
    log_access(conn);
}

void serve_one_request(websvr_connection *conn) {
    websvr_request_info *ri = &conn->request_info;
    reset_connection(conn);
    if (conn->held != nullptr && conn->held->parked != nullptr) {
        resume_parked(conn);
        return;
    }

    // The loop queues a connection with a complete head in its buffer, or
    // with one it refuses: a bare CR, or a head the buffer cannot hold.
    char *buf = conn->held->buf;
    int nread = conn->held->buffered;
    int request_len = 0;
    head_verdict verdict =
        buf != nullptr ? parse_request_head(buf, nread, ri, &request_len) : HEAD_INCOMPLETE;
    if (verdict == HEAD_INCOMPLETE) {
        return;
    }
    if (verdict == HEAD_TOO_LARGE) {
        send_http_error(conn, 431, "Request Header Fields Too Large", "%s", "");
        return;
    }
    if (verdict == HEAD_BAD) {
        // The request line as far as it was split (the method, when it was).
        const char *quoted = ri->request_method != nullptr ? ri->request_method : buf;
        int quoted_len = 0;
        while (quoted + quoted_len < buf + nread && quoted[quoted_len] != '\0' &&
               quoted[quoted_len] != '\r' && quoted[quoted_len] != '\n') {
            quoted_len++;
        }
        send_http_error(conn, 400, "Bad Request", "Can not parse request: [%.*s]", quoted_len,
                        quoted);
        return;
    }
    conn->head_len = request_len;
    ri->remote_port = net_to_host16(conn->client.rsa.sin.port);
    ri->remote_ip = usa_ipv4_host(&conn->client.rsa);
    if (ri->http_version_major != 1 || ri->http_version_minor > 1) {
        send_http_error(conn, 505, "HTTP version not supported", "%s", "Weird HTTP version");
        log_access(conn);
        return;
    }
    if (check_request_framing(conn) != 0) {
        log_access(conn);
        return;
    }
    uint64_t content_length = get_content_length(conn);
    conn->body_length = content_length == UINT64_MAX ? 0 : content_length;
    decide_keep_open(conn);
    point_at_held_body(conn);
    conn->birth_time = wall_clock_seconds();
    handle_request(conn);
    if (set_aside(conn)) return;
    log_access(conn);
}

int settle_after_response(websvr_connection *conn) {
    client_connection *held = conn->held;
    if (!conn->keep_open || !conn->length_promised || conn->write_failed ||
        conn->num_bytes_sent != conn->promised_bytes || conn->body_state < 0 ||
        read_stop_flag(conn->ctx) != 0 || held == nullptr || conn->head_len <= 0) {
        return -1;
    }
    uint64_t leftover = static_cast<uint64_t>(held->buffered - conn->head_len);
    uint64_t in_buffer = leftover < conn->body_length ? leftover : conn->body_length;
    if (conn->body_state == 0 && conn->body_length > in_buffer) {
        // The rest of an unread body is the loop's to discard: no worker
        // waits for a client's pace.
        uint64_t rest = conn->body_length - in_buffer;
        if (!may_discard_unread_body(conn, rest)) return -1;
        held->discard_left = rest;
    }
    int next = conn->head_len + static_cast<int>(in_buffer);
    memmove(held->buf, held->buf + next, static_cast<size_t>(held->buffered - next));
    held->buffered -= next;
    held->requests++;
    held->head_start = monotonic_milliseconds();
    return 0;
}
