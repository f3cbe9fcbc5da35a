// cgi - CGI programs (RFC 3875): run the program, relay its output.
#include "webserver/handlers/cgi.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "webserver/handlers/cgi_env.h"
#include "webserver/http/request_head.h"
#include "webserver/handlers/spawn.h"
#include "webserver/http/persistence.h"
#include "webserver/http/response.h"
#include "webserver/http/request_body.h"
#include "webserver/http/request_framing.h"

constexpr int CGI_OUTPUT_BUFFER_SIZE = 8192;

// Everything made for one program run, closed on every path.
struct cgi_run {
    int in_pipe[2];  // server writes the request body into [1]
    int out_pipe[2]; // server reads the program's output from [0]
    FILE *in;
    FILE *out;
    process_handle process;
};

static void close_tracked_fd(int *fd) {
    if (*fd != -1) {
        close_fd(*fd);
        *fd = -1;
    }
}

static void close_input(cgi_run *run) {
    if (run->in != nullptr) {
        fclose(run->in);
        run->in = nullptr;
    }
    close_tracked_fd(&run->in_pipe[1]);
}

static void clean_up(cgi_run *run) {
    if (run->process != INVALID_PROCESS) {
        kill_process(run->process);
        run->process = INVALID_PROCESS;
    }
    close_tracked_fd(&run->in_pipe[0]);
    close_tracked_fd(&run->out_pipe[1]);
    close_input(run);
    if (run->out != nullptr) {
        fclose(run->out);
        run->out = nullptr;
    }
    close_tracked_fd(&run->out_pipe[0]);
}

// Splits the program's header block (terminated) like request headers.
static int split_cgi_headers(char *block, websvr_header *headers) {
    char *cursor = block;
    int n = 0;
    while (n < MAX_HTTP_HEADERS) {
        char *name = split_token(&cursor, ": ");
        char *value = split_token(&cursor, "\r\n");
        if (name[0] == '\0') {
            break;
        }
        headers[n].name = name;
        headers[n].value = value;
        n++;
    }
    return n;
}

// The body length the program's head declares (its Content-Length lines
// agreeing on one plain number); false when it declares none it can keep.
static bool declared_length(const websvr_header *headers, int count, uint64_t *length) {
    bool known = false;
    for (int i = 0; i < count; i++) {
        if (compare_nocase(headers[i].name, "Content-Length") != 0) continue;
        uint64_t value = 0;
        if (!parse_content_length(headers[i].value, &value) || (known && value != *length)) {
            return false;
        }
        known = true;
        *length = value;
    }
    return known;
}

// Copies the program's output after its head: n bytes held in buf first,
// then what it writes. With a declared length exactly that many bytes go
// out: more is dropped, and more or fewer close the connection, so that a
// client never takes the program's bytes for the next answer.
static void relay_cgi_body(websvr_connection *conn, FILE *out, char *buf, int n, bool bounded,
                           uint64_t length) {
    uint64_t left = bounded ? length : UINT64_MAX;
    for (;;) {
        int take = static_cast<uint64_t>(n) < left ? n : static_cast<int>(left);
        if (take > 0) {
            int written = websvr_write(conn, buf, take);
            if (written <= 0) return;
            conn->num_bytes_sent += static_cast<uint64_t>(written);
            left -= static_cast<uint64_t>(take);
        }
        if (take < n) {
            conn->keep_open = 0; // the program wrote more than it declared
            return;
        }
        if (left == 0) {
            // One more byte tells whether the program stops where it said.
            if (fread(buf, 1, 1, out) == 1) conn->keep_open = 0;
            return;
        }
        size_t want = left < CGI_OUTPUT_BUFFER_SIZE ? static_cast<size_t>(left)
                                                    : static_cast<size_t>(CGI_OUTPUT_BUFFER_SIZE);
        n = static_cast<int>(fread(buf, 1, want, out));
        if (n <= 0) {
            if (bounded) conn->keep_open = 0; // fewer bytes than declared
            return;
        }
    }
}

// Sends the response head from the program's headers, then the rest of its
// output as the body.
static void relay_cgi_output(websvr_connection *conn, FILE *out, char *buf, int header_len,
                             int nread) {
    buf[header_len - 1] = '\0';
    websvr_header headers[MAX_HTTP_HEADERS];
    int num_headers = split_cgi_headers(buf, headers);

    int status = 200;
    for (int i = 0; i < num_headers; i++) {
        if (compare_nocase(headers[i].name, "Status") == 0) {
            status = atoi(headers[i].value);
            break;
        }
    }
    conn->request_info.status_code = status;

    bool has_date = false;
    for (int i = 0; i < num_headers; i++)
        has_date = has_date || compare_nocase(headers[i].name, "Date") == 0;
    // A Date the program wrote itself stands.
    websvr_printf(conn, "HTTP/1.1 %d OK\r\n%s", status, has_date ? "" : date_line());
    for (int i = 0; i < num_headers; i++) {
        websvr_printf(conn, "%s: %s\r\n", headers[i].name, headers[i].value);
    }
    promise_cgi_length(conn, headers, num_headers);
    if (conn->length_promised) websvr_printf(conn, "%s", "Connection: keep-alive\r\n");
    websvr_write(conn, "\r\n", 2);

    uint64_t length = 0;
    bool bounded = declared_length(headers, num_headers, &length);
    int held = nread - header_len;
    memmove(buf, buf + header_len, static_cast<size_t>(held));
    relay_cgi_body(conn, out, buf, held, bounded, length);
}

void send_cgi_response(websvr_connection *conn, FILE *out) {
    char buf[CGI_OUTPUT_BUFFER_SIZE];
    int nread = 0;
    int header_len = read_request(out, INVALID_SOCKET_HANDLE, nullptr, buf, sizeof(buf), &nread);
    if (header_len <= 0) {
        send_http_error(conn, 500, "Internal Server Error",
                        "CGI program sent malformed HTTP headers: [%.*s]", nread, buf);
    } else {
        relay_cgi_output(conn, out, buf, header_len, nread);
    }
}

void handle_cgi_request(websvr_connection *conn, const char *prog) {
    // The program starts once its input is all here (it runs only once).
    if (strcmp(conn->request_info.request_method, "POST") == 0 && !body_at_hand(conn)) return;
    cgi_env_block env;
    prepare_cgi_environment(conn, prog, &env);

    char dir[PATH_BUFFER_SIZE];
    copy_bounded(dir, prog, sizeof(dir));
    const char *name = prog;
    char *sep = strrchr(dir, PLATFORM_SEPARATOR);
    if (sep != nullptr) {
        *sep = '\0';
        name = sep + 1;
    } else {
        copy_bounded(dir, ".", sizeof(dir));
    }

    cgi_run run = {{-1, -1}, {-1, -1}, nullptr, nullptr, INVALID_PROCESS};
    if (make_pipe(run.in_pipe) != 0 || make_pipe(run.out_pipe) != 0) {
        send_http_error(conn, 500, "Internal Server Error", "Cannot create CGI pipe: %s",
                        strerror(errno));
        clean_up(&run);
        return;
    }

    spawn_failure failure;
    run.process =
        spawn_process(conn, name, env.buf, run.in_pipe[0], run.out_pipe[1], dir, &failure);
    if (run.process == INVALID_PROCESS) {
        send_http_error(conn, 500, "Internal Server Error", "Cannot start CGI program [%s]: %s",
                        failure.command_line, system_error_text(failure.error_code));
        clean_up(&run);
        return;
    }
    // The child's ends were closed by spawn_process.
    run.in_pipe[0] = -1;
    run.out_pipe[1] = -1;

    run.in = stream_from_fd(run.in_pipe[1], "wb");
    if (run.in != nullptr) {
        run.in_pipe[1] = -1;
    }
    run.out = stream_from_fd(run.out_pipe[0], "rb");
    if (run.out != nullptr) {
        run.out_pipe[0] = -1;
    }
    if (run.in == nullptr || run.out == nullptr) {
        send_http_error(conn, 500, "Internal Server Error", "fopen: %s", strerror(errno));
        clean_up(&run);
        return;
    }
    setvbuf(run.in, nullptr, _IONBF, 0);
    setvbuf(run.out, nullptr, _IONBF, 0);

    if (strcmp(conn->request_info.request_method, "POST") == 0 &&
        !handle_request_body(conn, run.in)) {
        clean_up(&run);
        return;
    }
    // End of input now, so a program reading its input to the end finishes.
    close_input(&run);

    send_cgi_response(conn, run.out);
    clean_up(&run);
}
