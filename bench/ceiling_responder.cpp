// The machine's ceiling for bench/run.sh: the least a server can do per
// request. One epoll loop per thread, each with its own SO_REUSEPORT listener
// on 127.0.0.1:<port>; every complete request head (up to its blank line, any
// number per read) gets a fixed 200 answer with a 1 KiB body. A head carrying
// "Connection: close" is answered, then the connection is closed. No files,
// no parsing beyond finding head ends and the close token.
//
// Usage: ceiling_responder <port> [threads]   (threads: default one per core)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const size_t kMaxHead = 16384;  // a longer head is no client of this bench

struct Conn {
  std::string in;   // bytes of heads not yet complete
  std::string out;  // answers not yet sent
  bool closing = false;
};

std::string answer(bool close) {
  std::string s = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                  "Content-Length: 1024\r\nConnection: ";
  s += close ? "close" : "keep-alive";
  s += "\r\n\r\n";
  s.append(1024, 'x');
  return s;
}

const std::string kKeepAnswer = answer(false);
const std::string kCloseAnswer = answer(true);

bool lower_eq(const char* p, const char* word, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char c = p[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Whether the head [p, p+n) has a Connection line naming "close".
bool asks_close(const char* p, size_t n) {
  static const char kName[] = "\nconnection:";
  const size_t name_len = sizeof kName - 1;
  for (size_t i = 0; i + name_len <= n; ++i) {
    if (p[i] != '\n' || !lower_eq(p + i, kName, name_len)) continue;
    for (size_t j = i + name_len; j + 5 <= n && p[j] != '\r' && p[j] != '\n'; ++j) {
      if (lower_eq(p + j, "close", 5)) return true;
    }
  }
  return false;
}

// Takes every complete head from c.in and queues its answer; stops after a
// close. Returns false when the buffered partial head has grown too long.
bool answer_heads(Conn& c) {
  size_t start = 0;
  for (;;) {
    size_t end = c.in.find("\r\n\r\n", start);
    if (end == std::string::npos) break;
    end += 4;
    if (asks_close(c.in.data() + start, end - start)) {
      c.out += kCloseAnswer;
      c.closing = true;
      c.in.clear();
      return true;
    }
    c.out += kKeepAnswer;
    start = end;
  }
  if (start == c.in.size()) {
    c.in.clear();
  } else if (start > 0) {
    c.in.erase(0, start);
  }
  return c.in.size() <= kMaxHead;
}

// Sends what is queued. Returns -1 on a dead connection, 0 if all was sent,
// 1 if the socket is full.
int flush(int fd, Conn& c) {
  size_t sent = 0;
  while (sent < c.out.size()) {
    ssize_t n = send(fd, c.out.data() + sent, c.out.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      c.out.erase(0, sent);
      return 1;
    }
    return -1;
  }
  c.out.clear();
  return 0;
}

int open_listener(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4096) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void drop(int ep, int fd, std::vector<std::unique_ptr<Conn>>& conns) {
  epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
  close(fd);
  conns[static_cast<size_t>(fd)].reset();
}

void set_events(int ep, int fd, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev);
}

void accept_all(int ep, int lfd, std::vector<std::unique_ptr<Conn>>& conns) {
  for (;;) {
    int fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN, or out of descriptors: try again next event
    if (conns.size() <= static_cast<size_t>(fd)) conns.resize(static_cast<size_t>(fd) + 1024);
    conns[static_cast<size_t>(fd)].reset(new Conn);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) {
      close(fd);
      conns[static_cast<size_t>(fd)].reset();
    }
  }
}

// One readiness event on a connection: read once, answer, send.
void serve(int ep, int fd, uint32_t events, std::vector<std::unique_ptr<Conn>>& conns) {
  Conn& c = *conns[static_cast<size_t>(fd)];
  if ((events & EPOLLIN) && !c.closing) {
    char buf[16384];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      drop(ep, fd, conns);
      return;
    }
    if (n > 0) {
      c.in.append(buf, static_cast<size_t>(n));
      if (!answer_heads(c)) {
        drop(ep, fd, conns);
        return;
      }
    }
  } else if (events & (EPOLLERR | EPOLLHUP)) {
    drop(ep, fd, conns);
    return;
  }
  int r = c.out.empty() ? 0 : flush(fd, c);
  if (r < 0 || (r == 0 && c.closing)) {
    drop(ep, fd, conns);
    return;
  }
  // Wait for room while answers are queued; read no more heads until then.
  if (events & EPOLLOUT) {
    if (r == 0) set_events(ep, fd, EPOLLIN);
  } else if (r == 1) {
    set_events(ep, fd, EPOLLOUT);
  }
}

void loop(int lfd) {
  int ep = epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) {
    std::perror("ceiling_responder: epoll");
    std::exit(1);
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = lfd;
  epoll_ctl(ep, EPOLL_CTL_ADD, lfd, &ev);
  std::vector<std::unique_ptr<Conn>> conns(1024);
  epoll_event events[256];
  for (;;) {
    int n = epoll_wait(ep, events, 256, -1);
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == lfd) {
        accept_all(ep, lfd, conns);
      } else if (static_cast<size_t>(fd) < conns.size() && conns[static_cast<size_t>(fd)]) {
        serve(ep, fd, events[i].events, conns);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <port> [threads]\n", argv[0]);
    return 2;
  }
  int port = std::atoi(argv[1]);
  int threads = argc == 3 ? std::atoi(argv[2]) : static_cast<int>(std::thread::hardware_concurrency());
  if (port <= 0 || port > 65535 || threads <= 0) {
    std::fprintf(stderr, "usage: %s <port> [threads]\n", argv[0]);
    return 2;
  }
  // Every listener is bound before any loop runs, so a bad port fails at once.
  std::vector<int> listeners;
  for (int i = 0; i < threads; ++i) {
    int fd = open_listener(port);
    if (fd < 0) {
      std::perror("ceiling_responder: listener");
      return 1;
    }
    listeners.push_back(fd);
  }
  std::vector<std::thread> loops;
  for (int i = 1; i < threads; ++i) loops.emplace_back(loop, listeners[static_cast<size_t>(i)]);
  loop(listeners[0]);
}
