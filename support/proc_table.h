// proc_table - the process registry: a shared file of fixed records through
// which the product's processes announce themselves.
//
// File layout: an array of 272-byte records without header, little-endian:
//
//   0   80  name, zero-padded (not terminated when 80 characters long)
//   80  80  current status text, zero-padded
//   160 80  last message text, zero-padded
//   240  4  job number, signed
//   244  4  process id, unsigned
//   248  8  updated time, seconds since 1970
//   256  8  created time, seconds since 1970
//   264  4  control status (0 Running, 1 Suspended, 2 Terminating)
//   268  4  reserved, zero
//
// Every operation opens the file denying other writers, reads the whole
// table, purges records of ended processes, changes it, writes it back and
// closes it: the file is both the storage and the lock. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t PROC_RECORD_SIZE = 272;
constexpr size_t PROC_TEXT_SIZE = 80;
constexpr int PROC_OPEN_TRIES = 10;
constexpr unsigned PROC_OPEN_RETRY_MS = 10;

struct proc_record {
    char name[PROC_TEXT_SIZE];
    char status[PROC_TEXT_SIZE];
    char message[PROC_TEXT_SIZE];
    int32_t job;
    uint32_t pid;
    int64_t updated;
    int64_t created;
    int32_t control_status;
    int32_t reserved;
};

// nullptr restores "uf.pid".
void proc_table_set_file(const char *name);
const char *proc_table_file();
void proc_set_job(int32_t number);

// 0, or -1 when unique is set and a live record already carries the name.
int proc_register(const char *name, int unique);
void proc_unregister();
void proc_set_status(const char *text);
void proc_set_message(const char *text);
// Status and message, then an error event under the registered name.
void proc_report_fatal(const char *text);

// Print the table to standard output (or stream).
void proc_dump();
void proc_dump_csv();
void proc_dump_to(FILE *stream);
void proc_dump_csv_to(FILE *stream);

// Number of live records (opens, purges and closes the table).
int proc_count();

// Explicit access: open (returns the record count, 0 when the file cannot be
// opened) and close (writes the records back). The functions below work on
// the records of the open table.
int proc_table_open();
void proc_table_close();
int proc_find_name(const char *name);
int proc_find_pid(uint32_t pid);
proc_record *proc_entry(int index);
proc_record *proc_entries();
int proc_is_alive(int index);

const char *control_status_name(int32_t value);
