// file_watch, Linux: inotify. A change is queued by the system call that
// makes it, before that call returns; so whatever a client asks after a
// change was made is answered after file_watch_changes has seen it, as long
// as the caller asks it after reading the request. Mounts are watched too
// (a mount over a directory on the way changes what a name means without
// any inotify event): /proc/self/mountinfo reports each one once.
#include "platform/file_watch.h"

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// A directory tells of its entries coming, going, being moved or changing
// owner or mode; a file of its bytes and its own attributes. Neither
// follows a link: one on the way makes the watch fail.
constexpr uint32_t DIRECTORY_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                      IN_DONT_FOLLOW;
constexpr uint32_t FILE_EVENTS =
    IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;

// File systems that change only through this kernel, so that every change
// is told. Network ones and FUSE are left out.
constexpr unsigned long LOCAL_FILE_SYSTEMS[] = {
    0xEF53,     // ext2, ext3, ext4
    0x58465342, // xfs
    0x9123683E, // btrfs
    0x01021994, // tmpfs
    0xF2F52010, // f2fs
    0x794C7630, // overlayfs
};

struct held_watch {
    int id;
    int holders;
};

} // namespace

struct file_watch {
    int inotify;
    int mounts;
    int ready; // epoll over both: one call tells whether either has news
    std::vector<held_watch> held;
};

file_watch *file_watch_open() {
    file_watch *w = new (std::nothrow) file_watch;
    if (w == nullptr) return nullptr;
    w->inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    w->mounts = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    w->ready = epoll_create1(EPOLL_CLOEXEC);
    epoll_event in{};
    in.events = EPOLLIN;
    in.data.fd = w->inotify;
    epoll_event mounted{};
    mounted.events = EPOLLPRI | EPOLLERR;
    mounted.data.fd = w->mounts;
    if (w->inotify < 0 || w->mounts < 0 || w->ready < 0 ||
        epoll_ctl(w->ready, EPOLL_CTL_ADD, w->inotify, &in) != 0 ||
        epoll_ctl(w->ready, EPOLL_CTL_ADD, w->mounts, &mounted) != 0) {
        file_watch_close(w);
        return nullptr;
    }
    return w;
}

void file_watch_close(file_watch *w) {
    if (w == nullptr) return;
    if (w->inotify >= 0) close(w->inotify);
    if (w->mounts >= 0) close(w->mounts);
    if (w->ready >= 0) close(w->ready);
    delete w;
}

static void hold(file_watch *w, int id) {
    for (held_watch &h : w->held) {
        if (h.id == id) {
            h.holders++;
            return;
        }
    }
    w->held.push_back({id, 1});
}

static void let_go(file_watch *w, int id) {
    for (size_t i = 0; i < w->held.size(); i++) {
        if (w->held[i].id != id) continue;
        if (--w->held[i].holders == 0) {
            inotify_rm_watch(w->inotify, id);
            w->held[i] = w->held.back();
            w->held.pop_back();
        }
        return;
    }
}

// A watch the system dropped (its directory or file is gone) is nobody's.
static void forget(file_watch *w, int id) {
    for (size_t i = 0; i < w->held.size(); i++) {
        if (w->held[i].id == id) {
            w->held[i] = w->held.back();
            w->held.pop_back();
            return;
        }
    }
}

void file_watch_release(file_watch *w, const watched_path *watched) {
    if (w == nullptr) return;
    for (int i = 0; i < watched->dir_count; i++)
        let_go(w, watched->dirs[i]);
    if (watched->file >= 0) let_go(w, watched->file);
}

static bool told_of_every_change(const char *name) {
    struct statfs fs;
    if (statfs(name, &fs) != 0) return false;
    for (unsigned long type : LOCAL_FILE_SYSTEMS)
        if (static_cast<unsigned long>(fs.f_type) == type) return true;
    return false;
}

static bool still_version(const struct stat *st, const file_version *v) {
    return S_ISREG(st->st_mode) && static_cast<uint64_t>(st->st_dev) == v->device &&
           static_cast<uint64_t>(st->st_ino) == v->index &&
           int64_t{st->st_mtim.tv_sec} * 1000000000 + st->st_mtim.tv_nsec == v->written_ns &&
           int64_t{st->st_ctim.tv_sec} * 1000000000 + st->st_ctim.tv_nsec == v->changed_ns;
}

// Watches the directories on the way to name, from the top down: the one
// before each name in it. Each must be a directory itself, not a link to
// one (looked at once watched: a link put in its place later is told by the
// directory above).
static int watch_directories(file_watch *w, char *name, watched_path *out) {
    const bool absolute = name[0] == '/';
    size_t at = absolute ? 1 : 0;
    for (;;) {
        if (out->dir_count == FILE_WATCH_MAX_DIRS) return -1;
        const char *dir = absolute ? "/" : ".";
        if (at > 1) {
            name[at - 1] = '\0';
            dir = name;
        }
        int id = inotify_add_watch(w->inotify, dir, DIRECTORY_EVENTS);
        struct stat st;
        bool plain = id >= 0 && lstat(dir, &st) == 0 && S_ISDIR(st.st_mode);
        if (at > 1) name[at - 1] = '/';
        if (id >= 0) {
            hold(w, id);
            out->dirs[out->dir_count] = id;
            out->child_at[out->dir_count] = static_cast<int>(at);
            out->dir_count++;
        }
        if (!plain) return -1;
        const char *sep = strchr(name + at, '/');
        if (sep == nullptr) return 0;
        at = static_cast<size_t>(sep - name) + 1;
    }
}

int file_watch_path(file_watch *w, const char *path, const file_version *v, watched_path *out) {
    out->dir_count = 0;
    out->file = -1;
    if (w == nullptr) return -1;
    char name[PATH_BUFFER_SIZE];
    // child_at counts in path itself: a path the normalising would change
    // is not watched.
    if (normalize_path(path, name) != 0 || strcmp(name, path) != 0 || !told_of_every_change(name))
        return -1;
    if (watch_directories(w, name, out) != 0) {
        file_watch_release(w, out);
        out->dir_count = 0;
        return -1;
    }
    out->file = inotify_add_watch(w->inotify, name, FILE_EVENTS);
    if (out->file >= 0) hold(w, out->file);
    // Looked at once every watch is in place: a change before it shows
    // here, every later one is told.
    struct stat st;
    if (out->file < 0 || lstat(name, &st) != 0 || !still_version(&st, v)) {
        file_watch_release(w, out);
        out->dir_count = 0;
        out->file = -1;
        return -1;
    }
    return 0;
}

int file_watch_changes(file_watch *w, void (*seen)(void *arg, int id, const char *name),
                       void *arg) {
    if (w == nullptr) return 0;
    epoll_event news[2];
    int n = epoll_wait(w->ready, news, 2, 0);
    if (n == 0) return 0;
    int result = 1;
    if (n < 0) result = -1;
    for (int i = 0; i < n; i++)
        if (news[i].data.fd == w->mounts) result = -1;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        ssize_t got = read(w->inotify, buf, sizeof buf);
        if (got <= 0) {
            if (got < 0 && errno != EAGAIN && errno != EINTR) result = -1;
            if (got < 0 && errno == EINTR) continue;
            break;
        }
        for (char *p = buf; p < buf + got;) {
            const inotify_event *e = reinterpret_cast<const inotify_event *>(p);
            p += sizeof(inotify_event) + e->len;
            if (e->mask & IN_Q_OVERFLOW) {
                result = -1;
                continue;
            }
            if (e->mask & IN_IGNORED) forget(w, e->wd);
            seen(arg, e->wd, e->len > 0 ? e->name : nullptr);
        }
    }
    return result;
}
