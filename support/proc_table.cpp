// proc_table - the process registry shared through one file.
#include "support/proc_table.h"

#include "platform/host_identity.h"
#include "platform/local_time.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "support/memory.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

// The file is read straight into the record array, so each in-memory record must span exactly one
// file record.
static_assert(sizeof(proc_record) == PROC_RECORD_SIZE, "record layout");

namespace {

const char DEFAULT_FILE[] = "uf.pid";
const char NONE_TEXT[] = "*None*";

std::string table_file = DEFAULT_FILE;
// Only the outermost proc_table_open reads the file, and only the matching outermost
// proc_table_close writes it back.
int open_depth;       // nesting of open/close pairs; 0 when closed
FILE *table_stream;   // nullptr when the file could not be opened
// Valid only between the outermost open and close; close frees it, so pointers from proc_entry or
// proc_entries must not outlive that close.
proc_record *records; // heap array, capacity record_capacity
int record_count;
int record_capacity;
// Stamped into this process's record at registration and on every status or message update.
int32_t current_job;
// Empty when not registered; update_own_record and proc_report_fatal then do nothing.
char registered_name[PROC_TEXT_SIZE]; // at most 79 characters
int registered_unique;

uint32_t own_pid() {
    return (uint32_t)hostid_process_id();
}

uint32_t get_le32(const unsigned char *p) {
    // Little-endian whatever the host, so bytes 01 02 00 00 give 513 on any machine.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint64_t get_le64(const unsigned char *p) {
    return (uint64_t)get_le32(p) | (uint64_t)get_le32(p + 4) << 32;
}

void put_le32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}

void put_le64(unsigned char *p, uint64_t v) {
    put_le32(p, (uint32_t)v);
    put_le32(p + 4, (uint32_t)(v >> 32));
}

void decode_record(const unsigned char *bytes, proc_record *record) {
    // When decoding in place, the source bytes and the destination record share memory, so the
    // fields go to a local copy first.
    proc_record decoded;
    // Three 80-byte texts sit at 0, 80 and 160, job at 240, pid at 244, the two 64-bit times at
    // 248 and 256, control status at 264 and reserved at 268, for 272 bytes in all.
    memcpy(decoded.name, bytes, PROC_TEXT_SIZE);
    memcpy(decoded.status, bytes + 80, PROC_TEXT_SIZE);
    memcpy(decoded.message, bytes + 160, PROC_TEXT_SIZE);
    decoded.job = (int32_t)get_le32(bytes + 240);
    decoded.pid = get_le32(bytes + 244);
    decoded.updated = (int64_t)get_le64(bytes + 248);
    decoded.created = (int64_t)get_le64(bytes + 256);
    decoded.control_status = (int32_t)get_le32(bytes + 264);
    decoded.reserved = (int32_t)get_le32(bytes + 268);
    *record = decoded;
}

void encode_record(const proc_record *record, unsigned char *bytes) {
    memcpy(bytes, record->name, PROC_TEXT_SIZE);
    memcpy(bytes + 80, record->status, PROC_TEXT_SIZE);
    memcpy(bytes + 160, record->message, PROC_TEXT_SIZE);
    put_le32(bytes + 240, (uint32_t)record->job);
    put_le32(bytes + 244, record->pid);
    put_le64(bytes + 248, (uint64_t)record->updated);
    put_le64(bytes + 256, (uint64_t)record->created);
    put_le32(bytes + 264, (uint32_t)record->control_status);
    put_le32(bytes + 268, (uint32_t)record->reserved);
}

// Zero-padded copy of at most 80 characters.
void set_text(char *field, const char *text) {
    // A text of 80 or more characters fills the field with no terminator, so readers bound their
    // reads with strnlen or strncmp.
    size_t length = text != nullptr ? strnlen(text, PROC_TEXT_SIZE) : 0;
    if (length > 0) memcpy(field, text, length);
    memset(field + length, 0, PROC_TEXT_SIZE - length);
}

void remove_record(int index) {
    // Later records shift down one slot, so every index above index now names a different record.
    memmove(&records[index], &records[index + 1],
            (size_t)(record_count - index - 1) * sizeof(proc_record));
    record_count--;
}

void remove_own_records() {
    // Walking downward keeps a removal from skipping the record that moves into the freed slot.
    for (int i = record_count - 1; i >= 0; i--)
        if (records[i].pid == own_pid()) remove_record(i);
}

void purge_dead() {
    for (int i = 0; i < record_count;) {
        // i advances only when the record stays, because a removal moves the next record to i.
        if (!proc_is_alive(i))
            remove_record(i);
        else
            i++;
    }
}

// Out of memory while registering: the file keeps the other processes'
// records, since nothing is written back.
[[noreturn]] void registration_out_of_memory(const char *name) {
    if (table_stream != nullptr) fclose(table_stream);
    table_stream = nullptr;
    printf("%s: Failed to Registered '%s' (PID=%lu) - no memory\n", name, "",
           (unsigned long)own_pid());
    fflush(stdout);
    exit(1);
}

// Appends this process's record to the open table.
void append_own_record(const char *name) {
    if (record_count == record_capacity) {
        int capacity = record_capacity + 1;
        // malloc is used for the first block because checked_realloc would hand a nullptr block to
        // checked_malloc, which exits with its own message before the registration message could
        // be written.
        void *grown = records == nullptr
                          ? malloc((size_t)capacity * sizeof(proc_record))
                          : checked_realloc(records, (size_t)capacity * sizeof(proc_record));
        if (grown == nullptr) registration_out_of_memory(name);
        records = (proc_record *)grown;
        record_capacity = capacity;
    }
    proc_record *record = &records[record_count++];
    memset(record, 0, sizeof *record);
    set_text(record->name, name);
    set_text(record->status, NONE_TEXT);
    set_text(record->message, NONE_TEXT);
    record->job = current_job;
    record->pid = own_pid();
    // Both times start equal; only updated changes on later updates.
    record->created = record->updated = wall_clock_seconds();
    record->control_status = 0;
}

// Registration inside an open table; 0 or -1 for a taken unique name.
int register_in_table(const char *name, int unique) {
    // Any earlier record of this process is dropped first, so a process holds at most one record
    // and does not find its own unique name taken.
    remove_own_records();
    if (unique && proc_find_name(name) >= 0) {
        fprintf(stderr, "Name %s already registered\n", name);
        fflush(stderr);
        return -1;
    }
    append_own_record(name);
    return 0;
}

// Status updates of this process's record: which fields take the text.
enum { SET_STATUS = 1, SET_MESSAGE = 2 };

void update_own_record(const char *text, int fields) {
    if (registered_name[0] == '\0') return;
    proc_table_open();
    int index = proc_find_pid(own_pid());
    // The record may have been removed in the meantime, for example when another process purged
    // it; it is then registered again and, being appended, sits at the last index.
    if (index < 0 && register_in_table(registered_name, registered_unique) == 0)
        index = record_count - 1;
    if (index >= 0) {
        proc_record *record = &records[index];
        if (fields & SET_STATUS) set_text(record->status, text);
        if (fields & SET_MESSAGE) set_text(record->message, text);
        record->updated = wall_clock_seconds();
        record->job = current_job;
    }
    proc_table_close();
}

std::string format_time(int64_t seconds) {
    std::tm tm = {};
    char text[64] = "";
    // If the conversion fails, the text stays empty.
    if (local_time(seconds, &tm) == 0) strftime(text, sizeof text, "%d/%m/%y %H:%M:%S", &tm);
    return text;
}

std::string field_text(const char *field) {
    // Fields need not be terminated, so the copy stops at 80 characters.
    return std::string(field, strnlen(field, PROC_TEXT_SIZE));
}

} // namespace

void proc_table_set_file(const char *name) {
    table_file = name != nullptr ? name : DEFAULT_FILE;
}

const char *proc_table_file() {
    return table_file.c_str();
}

void proc_set_job(int32_t number) {
    current_job = number;
}

int proc_table_open() {
    // A nested open neither rereads nor purges; it returns the count already held.
    if (open_depth++ > 0) return record_count;
    record_count = 0;
    // The open is tried up to PROC_OPEN_TRIES times, PROC_OPEN_RETRY_MS apart.
    for (int attempt = 0; attempt < PROC_OPEN_TRIES; attempt++) {
        table_stream = file_open_exclusive(table_file.c_str());
        if (table_stream != nullptr) break;
        sleep_milliseconds(PROC_OPEN_RETRY_MS);
    }
    if (table_stream == nullptr) return 0;
    long size = -1;
    if (fseek(table_stream, 0, SEEK_END) == 0) size = ftell(table_stream);
    // An empty or unmeasurable file gives size 0, for which checked_malloc returns a one-byte
    // block and the capacity is 0.
    if (size < 0) size = 0;
    rewind(table_stream);
    records = (proc_record *)checked_malloc((size_t)size);
    record_capacity = (int)((size_t)size / PROC_RECORD_SIZE);
    // A trailing partial record is not read; the count is what fread actually delivered.
    record_count = (int)fread(records, PROC_RECORD_SIZE, (size_t)record_capacity, table_stream);
    for (int i = 0; i < record_count; i++)
        decode_record((const unsigned char *)&records[i], &records[i]);
    // Records of processes that are no longer alive are dropped on every outermost open, so they
    // leave the file at the next close.
    purge_dead();
    return record_count;
}

void proc_table_close() {
    // A close without an open is ignored, and inner closes of a nested pair write nothing.
    if (open_depth == 0 || --open_depth > 0) return;
    if (table_stream != nullptr) {
        rewind(table_stream);
        unsigned char bytes[PROC_RECORD_SIZE];
        for (int i = 0; i < record_count; i++) {
            encode_record(&records[i], bytes);
            fwrite(bytes, 1, sizeof bytes, table_stream);
        }
        // Truncating to the records written removes the tail left over when the table shrank.
        file_truncate(table_stream, (int64_t)record_count * (int64_t)PROC_RECORD_SIZE);
        fclose(table_stream);
        table_stream = nullptr;
    }
    free(records);
    records = nullptr;
    record_count = 0;
    record_capacity = 0;
}

int proc_register(const char *name, int unique) {
    if (name == nullptr) name = "";
    // At most 79 characters are kept so that registered_name stays terminated; a 100-character
    // name is stored as its first 79.
    size_t length = strnlen(name, PROC_TEXT_SIZE - 1);
    memcpy(registered_name, name, length);
    registered_name[length] = '\0';
    registered_unique = unique;
    proc_table_open();
    // Returns -1 when unique is set and another record holds the name; the name stays remembered,
    // so later status updates try to register again.
    int result = register_in_table(registered_name, unique);
    proc_table_close();
    return result;
}

void proc_unregister() {
    proc_table_open();
    remove_own_records();
    proc_table_close();
    // Later status updates must not bring the record back.
    registered_name[0] = '\0';
}

void proc_set_status(const char *text) {
    update_own_record(text, SET_STATUS);
}

void proc_set_message(const char *text) {
    update_own_record(text, SET_MESSAGE);
}

void proc_report_fatal(const char *text) {
    if (registered_name[0] == '\0') return;
    // Both fields get the text before the event log receives it under the registered name.
    update_own_record(text, SET_STATUS | SET_MESSAGE);
    event_log_report(registered_name, EVENT_ERROR, 0, 0, text != nullptr ? text : "");
}

void proc_dump_to(FILE *stream) {
    // Even a read-only dump purges dead records and writes the purged table back at close.
    proc_table_open();
    for (int i = 0; i < record_count; i++) {
        const proc_record *record = &records[i];
        fprintf(stream, "    PID            : %5lu\n", (unsigned long)record->pid);
        fprintf(stream, "    Name           : %s\n", field_text(record->name).c_str());
        fprintf(stream, "    Job            : %ld\n", (long)record->job);
        fprintf(stream, "    Exists?        : %s\n",
                proc_is_alive(i) ? " Alive" : " May not exist");
        fprintf(stream, "    Created        : %s\n", format_time(record->created).c_str());
        fprintf(stream, "    Updated        : %s\n", format_time(record->updated).c_str());
        fprintf(stream, "    Current status : %s\n", field_text(record->status).c_str());
        fprintf(stream, "    last message   : %s\n", field_text(record->message).c_str());
        fprintf(stream, "    Control Status : %s\n\n", control_status_name(record->control_status));
    }
    proc_table_close();
}

void proc_dump_csv_to(FILE *stream) {
    proc_table_open();
    for (int i = 0; i < record_count; i++) {
        const proc_record *record = &records[i];
        fprintf(stream, "%5lu,", (unsigned long)record->pid);
        fprintf(stream, "\"%s\",", field_text(record->name).c_str());
        fprintf(stream, "%ld,", (long)record->job);
        fprintf(stream, "\"%s\",", proc_is_alive(i) ? " Alive" : " May not exist");
        fprintf(stream, "\"%s\",", format_time(record->created).c_str());
        fprintf(stream, "\"%s\",", format_time(record->updated).c_str());
        fprintf(stream, "\"%s\",", field_text(record->status).c_str());
        fprintf(stream, "\"%s\",", field_text(record->message).c_str());
        fprintf(stream, "\"%s\"", control_status_name(record->control_status));
    }
    proc_table_close();
}

void proc_dump() {
    proc_dump_to(stdout);
}

void proc_dump_csv() {
    proc_dump_csv_to(stdout);
}

int proc_count() {
    // The count is taken after purging dead processes, and the close writes that purged table
    // back.
    int count = proc_table_open();
    proc_table_close();
    return count;
}

int proc_find_name(const char *name) {
    for (int i = 0; i < record_count; i++)
        if (strncmp(records[i].name, name, PROC_TEXT_SIZE) == 0) return i;
    return -1;
}

int proc_find_pid(uint32_t pid) {
    for (int i = 0; i < record_count; i++)
        if (records[i].pid == pid) return i;
    return -1;
}

proc_record *proc_entry(int index) {
    if (index < 0 || index >= record_count) return nullptr;
    return &records[index];
}

proc_record *proc_entries() {
    return records;
}

int proc_is_alive(int index) {
    // Processes behind a network path cannot be tested from here.
    if (table_file.size() >= 2 && table_file[0] == '\\' && table_file[1] == '\\') return 1;
    if (index < 0 || index >= record_count) return 0;
    // This process counts as alive without a system query.
    if (records[index].pid == own_pid()) return 1;
    return process_is_alive(records[index].pid);
}

const char *control_status_name(int32_t value) {
    switch (value) {
    case 0:
        return "Running";
    case 1:
        return "Suspended";
    case 2:
        return "Terminating";
    default:
        return "Unknown";
    }
}
