// request - argument checks and framed requests shared by the operations.
#include "registry/request.h"

#include "registry/registry.h"

// Shared line buffers: GetNodeRecSet reads each reply line into reg_line_a, and add_record copies
// each field through reg_line_b.
char reg_line_a[REG_LINE_SIZE];
char reg_line_b[REG_LINE_SIZE];

int reg_check_connected() {
    return reg_is_connected();
}

int reg_check_node(const char *node) {
    if (node != nullptr && node[0] != '\0') return 1;
    reg_set_error("Missing Node Path.");
    return 0;
}

int reg_check_name(const char *name) {
    if (name != nullptr && name[0] != '\0') return 1;
    reg_set_error("Missing Value Name.");
    return 0;
}

int reg_request_begin(const char *format, ...) {
    // SOH opens the frame; the caller follows with pieces and then reg_request_end, which sends
    // EOT and flushes.
    if (reg_send("\001") != 0) return -1;
    va_list ap;
    va_start(ap, format);
    int rc = reg_vsend(format, ap);
    va_end(ap);
    return rc;
}

int reg_request_piece(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int rc = reg_vsend(format, ap);
    va_end(ap);
    return rc;
}

int reg_request_end() {
    if (reg_send("\004") != 0) return -1;
    return reg_flush();
}

static int vrequest(const char *format, va_list args) {
    // Evaluation stops at the first failing step, and any failure comes back as REG_FAILED (-10).
    if (reg_send("\001") != 0 || reg_vsend(format, args) != 0 || reg_request_end() != 0)
        return REG_FAILED;
    return REG_OK;
}

int reg_request(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int rc = vrequest(format, ap);
    va_end(ap);
    return rc;
}

int reg_vcall(const char *keyword, const char *format, va_list args) {
    // When sending fails, no reply is read and REG_FAILED is returned.
    if (vrequest(format, args) != REG_OK) return REG_FAILED;
    return reg_read_reply(keyword);
}

int reg_call(const char *keyword, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int rc = reg_vcall(keyword, format, ap);
    va_end(ap);
    return rc;
}
