// served_names - files the server never hands out, whatever the request: the
// password files and the temporary files of uploads in progress.
#pragma once

// The per-directory password file.
constexpr char PASSWORDS_FILE_NAME[] = ".htpasswd";

// An upload is written to "<prefix><thread>-<count><suffix>" beside its target.
constexpr char UPLOAD_TEMPORARY_PREFIX[] = ".put-";
constexpr char UPLOAD_TEMPORARY_SUFFIX[] = ".tmp";

// True when the path names a password file: ".htpasswd" anywhere in it,
// letters in either case.
bool is_password_file_path(const char *path);
// True when the last segment of path has the form of an upload's temporary file.
bool is_upload_temporary_name(const char *path);
// Either of the two: never served, listed, included, written or deleted.
bool is_withheld_path(const char *path);
// A directory entry not shown in listings: the password file under any
// spelling the file system reads as its name, and unfinished uploads.
bool is_withheld_entry(const char *name);
