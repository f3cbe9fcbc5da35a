// Shared by the crvnnetdrv tests: a host that records what the program asks
// of the system and plays netsh's listings, scratch files and captured output.
#pragma once

#include "netdrv/netdrv.h"
#include "unit/common/scratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

inline std::string read_stream(FILE *f) {
    std::string text;
    fflush(f);
    rewind(f);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    return text;
}

// Records every command and change of directory in order. The listing
// command writes the listing of the moment into its file, as netsh does
// through the redirection: before_listing until the tool's install verb has
// run, after_listing from then on (until its remove verb).
struct recorder {
    std::vector<std::string> calls;
    std::string before_listing;
    std::string after_listing;
    bool write_listings = true;
    bool installed = false;
    std::string cwd = "D:\\work";
    int cwd_error = 0;
    int chdir_error = 0;
    FILE *out = tmpfile();
    FILE *err = tmpfile();

    ~recorder() {
        if (out != nullptr) fclose(out);
        if (err != nullptr) fclose(err);
    }
    std::string out_text() { return read_stream(out); }
    std::string err_text() { return read_stream(err); }

    static int run(void *user, const char *command) {
        recorder *r = static_cast<recorder *>(user);
        r->calls.push_back(command);
        std::string text = command;
        if (text.find("\" remove rod0915") != std::string::npos) r->installed = false;
        if (text.find("\" install OemWin10.inf rod0915") != std::string::npos) r->installed = true;
        const std::string list = "netsh interface ipv4 show interfaces > \"";
        if (r->write_listings && text.compare(0, list.size(), list) == 0) {
            std::string path = text.substr(list.size(), text.size() - list.size() - 1);
            write_file(path, r->installed ? r->after_listing : r->before_listing);
        }
        return 0;
    }
    static int change_directory(void *user, const char *path) {
        recorder *r = static_cast<recorder *>(user);
        r->calls.push_back(std::string("cd ") + path);
        return r->chdir_error;
    }
    static int current_directory(void *user, char *out, size_t size) {
        recorder *r = static_cast<recorder *>(user);
        if (r->cwd_error != 0) return r->cwd_error;
        if (r->cwd.size() >= size) return ERANGE;
        memcpy(out, r->cwd.c_str(), r->cwd.size() + 1);
        return 0;
    }
};

// The paths must outlive the context.
inline netdrv_context make_context(recorder *r, const std::string &before,
                                   const std::string &after) {
    netdrv_context ctx = {};
    ctx.host.run_command = recorder::run;
    ctx.host.change_directory = recorder::change_directory;
    ctx.host.current_directory = recorder::current_directory;
    ctx.host.user = r;
    ctx.host.out = r->out;
    ctx.host.err = r->err;
    ctx.before_path = before.c_str();
    ctx.after_path = after.c_str();
    return ctx;
}

// The texts of the commands, byte for byte.
inline std::string remove_command(const std::string &tool) {
    return "\"" + tool + "\" remove rod0915";
}
inline std::string install_command(const std::string &tool) {
    return "\"" + tool + "\" install OemWin10.inf rod0915";
}
inline std::string disable_command(const std::string &tool) {
    return "\"" + tool + "\" disable rod0915";
}
inline std::string list_command(const std::string &path) {
    return "netsh interface ipv4 show interfaces > \"" + path + "\"";
}
inline std::string rename_command(const std::string &name) {
    return "netsh interface set interface name = \"" + name + "\" newname = \"Corvane\"";
}

// A listing in netsh's columns with the given interface lines.
inline std::string listing(const std::vector<std::string> &rows) {
    std::string text = "\nIdx     Met         MTU          State                Name\n"
                       "---  ----------  ----------  ------------  ---------------------------\n";
    for (const std::string &row : rows)
        text += row + "\n";
    return text + "\n";
}

inline const std::string LOOPBACK_ROW =
    "  1          75  4294967295  connected     Loopback Pseudo-Interface 1";
inline const std::string ETHERNET_ROW = " 11          25        1500  connected     Ethernet";
inline const std::string NEW_ROW = "  7          35        1500  disconnected  Ethernet 3";
