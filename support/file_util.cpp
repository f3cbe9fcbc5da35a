// file_util - file copy, move and locked append, one-line text files and
// file signatures.
#include "support/file_util.h"

#include "platform/system.h"
#include "platform/threads.h"
#include "support/memory.h"
#include "support/text_util.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t APPEND_BLOCK_SIZE = 4096;
constexpr int LOCK_TRIES = 500;
constexpr unsigned LOCK_RETRY_MS = 2;
constexpr size_t SIGNATURE_SIZE = 5;

const unsigned char OWN_PACKED[SIGNATURE_SIZE] = {0x89, 'Q', 'R', 'T', 'Z'};
const unsigned char LZMA_HEADER[SIGNATURE_SIZE] = {0x5D, 0x00, 0x00, 0x80, 0x00};
const unsigned char THIRD_SIGNATURE[SIGNATURE_SIZE] = {0x00, 0x0C, 0x5C, 0xB2, 0x83};

// Writes one block at the end of the target while holding a lock over the
// range it goes to. The end is checked again once the lock is held: another
// writer may have appended between the seek and the lock.
int append_block(raw_file target, const char *block, size_t length) {
    for (int attempt = 0; attempt < LOCK_TRIES; attempt++) {
        int64_t end = raw_seek_end(target);
        if (end < 0) return -1;
        if (raw_lock(target, end, (int64_t)length) == 0) {
            if (raw_seek_end(target) == end) {
                long written = raw_write(target, block, length);
                raw_unlock(target, end, (int64_t)length);
                return written == (long)length ? 0 : -1;
            }
            raw_unlock(target, end, (int64_t)length);
            continue;
        }
        sleep_milliseconds(LOCK_RETRY_MS);
    }
    // Locks that never come (a file system without them): write all the same
    // rather than lose the data.
    if (raw_seek_end(target) < 0) return -1;
    return raw_write(target, block, length) == (long)length ? 0 : -1;
}

// Reads the first five bytes; -1 when the file cannot be opened, 0 when it is
// shorter, else 1.
int read_signature(const char *path, unsigned char *bytes) {
    FILE *stream = fopen(path, "rb");
    if (stream == nullptr) return -1;
    size_t n = fread(bytes, 1, SIGNATURE_SIZE, stream);
    fclose(stream);
    return n == SIGNATURE_SIZE ? 1 : 0;
}

} // namespace

int file_copy(const char *from, const char *to) {
    return system_copy_file(from, to) == 0 ? 0 : 1;
}

int file_move(const char *from, const char *to) {
    if (system_move_file(from, to) == 0) return 0;
    int result = file_copy(from, to);
    if (result == 0) remove(from);
    return result;
}

int file_append_locked(const char *from, const char *to) {
    raw_file source = raw_open_read_exclusive(from);
    if (source == INVALID_RAW_FILE) return 0;
    raw_file target = raw_open_write(to);
    if (target == INVALID_RAW_FILE) {
        raw_close(source);
        return 0;
    }
    char block[APPEND_BLOCK_SIZE];
    for (;;) {
        long n = raw_read(source, block, sizeof block);
        if (n <= 0) break;
        if (append_block(target, block, (size_t)n) != 0) break;
        if ((size_t)n < sizeof block) break;
    }
    raw_close(target);
    raw_close(source);
    return 1;
}

char *load_advanced_text(const char *path) {
    FILE *stream = fopen(path, "r");
    if (stream == nullptr) {
        support_log_error("Missing 'Advanced Text' file: '%s' - %s", path, strerror(errno));
        return nullptr;
    }
    long size = -1;
    if (fseek(stream, 0, SEEK_END) == 0) size = ftell(stream);
    if (size < 0 || fseek(stream, 0, SEEK_SET) != 0) {
        support_log_error("Fatal error getting advanced text file size: '%s' - %s", path,
                          strerror(errno));
        fclose(stream);
        return nullptr;
    }
    size_t capacity = (size_t)size + 10;
    char *text = (char *)malloc(capacity);
    if (text == nullptr) {
        support_log_error("%s", "Too little free memory to load advanced string.");
        fclose(stream);
        return nullptr;
    }
    if (fgets(text, (int)capacity, stream) == nullptr) {
        support_log_error("Fatal error reading advanced text: '%s' - %s", path, strerror(errno));
        fclose(stream);
        free(text);
        return nullptr;
    }
    trim_right(text);
    fclose(stream);
    return text;
}

int has_known_signature(const char *path) {
    unsigned char bytes[SIGNATURE_SIZE];
    int read = read_signature(path, bytes);
    if (read <= 0) return read;
    return memcmp(bytes, OWN_PACKED, SIGNATURE_SIZE) == 0 ||
           memcmp(bytes, LZMA_HEADER, SIGNATURE_SIZE) == 0 ||
           memcmp(bytes, THIRD_SIGNATURE, SIGNATURE_SIZE) == 0;
}

int signature_type(const char *path) {
    unsigned char bytes[SIGNATURE_SIZE];
    int read = read_signature(path, bytes);
    if (read <= 0) return read;
    if (memcmp(bytes, OWN_PACKED, SIGNATURE_SIZE) == 0) return SIGNATURE_OWN_PACKED;
    if (memcmp(bytes, LZMA_HEADER, SIGNATURE_SIZE) == 0 ||
        memcmp(bytes, THIRD_SIGNATURE, SIGNATURE_SIZE) == 0)
        return SIGNATURE_OTHER;
    return SIGNATURE_NONE;
}
