// registry - client operations on the registry server's nodes and values.
// Every call sends one request and reads its reply; results are 0 or a
// positive number on success, -10 client failures (reason in
// reg_last_error), -11 unsupported by the server, other negatives from it.
#pragma once

#include <cstdint>

#include "registry/transport.h"

struct hash_table;

constexpr long REG_CLIENT_VERSION = 20060412;
constexpr long REG_VERSION_EXTENDED = 20050310;   // GetValueLength, GetNodeModTime, Directory
constexpr long REG_VERSION_ENUM_TREE = 20060321;  // EnumTree needs a version above this
constexpr long REG_VERSION_LOCAL_ROOT = 20060412; // takes "[[LOCAL]]" by itself
constexpr int REG_LINE_SIZE = 10241;

// Login state.
int Login(const char *server, int port, int timeout, const char *user);
int SetRoot(const char *host);
long reg_server_version();

// Values.
int SetValues(const char *node, const char *name, const char *value);
// Pairs of name and value, ended by a name of nullptr.
int SetValuesList(const char *node, const char *name, const char *value, ...);
int SetValueFormat(const char *node, const char *name, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int SetValueInt(const char *node, const char *name, long number);
int SetValueBool(const char *node, const char *name, int flag);
int SetNodeValues(const char *node, hash_table *table);
int GetValueLength(const char *node, const char *name);
int GetValue(const char *node, const char *name, char *buffer, int size);
long GetValueInt(const char *node, const char *name, long fallback);
int GetValueBool(const char *node, const char *name, int fallback);
int EnumValues(const char *node, int index, char *name, int name_size, char *value, int value_size);
int EvalExpr(const char *node, const char *expression);
int Counter(const char *node, const char *name, int maximum);
int DelValue(const char *node, const char *name);

// Nodes.
int CreateNode(const char *node);
int UniqueNode(const char *node, const char *name_template, char *buffer, int size);
int NodeExist(const char *node);
long GetNodeModTime(const char *node);
int GetNode(const char *node, hash_table *table);
int RenameNode(const char *node, const char *new_name);
int AppendNode(const char *node, const char *other);
int SubtractNode(const char *node, const char *other);
int AddMissingNode(const char *node, const char *other);
int ClearNode(const char *node);
int DelNode(const char *node);
int EnumNodes(const char *node, int index, char *buffer, int size, long *count);
int EnumNodesWhere(const char *node, int start, const char *expression, char *buffer, int size);
int KeyCount(const char *node);
int Shutdown(const char *text);

// Directory: one call per line "type,first,second[,count]"; count is 1
// unless a type-1 line carries one.
typedef void (*reg_directory_fn)(void *user, int type, long count, const char *first,
                                 const char *second);
int Directory(const char *node, const char *first, const char *second, reg_directory_fn callback,
              long number, void *user);

// EnumTree: type 1 node start (the return value becomes the node's handle),
// 2 value, 3 node end.
typedef intptr_t (*reg_tree_fn)(void *user, intptr_t parent, intptr_t node, int depth, int type,
                                long number, const char *name, const char *value);
int EnumTree(const char *node, reg_tree_fn callback, void *user);

// Record sets from GetNodeRecSet: a list in reverse order of the reply.
constexpr char REG_FIELD_SEPARATOR = 0x1C;

struct reg_record {
    char *key;
    int32_t field_count;
    reg_record *next;
    char **values; // field_count slots (at least one), nullptr for empty fields
};

struct reg_recordset {
    int32_t count;
    reg_record *first;
};

// fields: names separated by REG_FIELD_SEPARATOR.
int GetNodeRecSet(const char *node, const char *where, const char *fields, reg_recordset *set);
void recset_init(reg_recordset *set);
void recset_free(reg_recordset *set);
reg_record *recset_record(const reg_recordset *set, int position);
reg_record *recset_find_key(const reg_recordset *set, const char *key);
reg_record *recset_find_field(const reg_recordset *set, int index, const char *value);
const char *recset_field(const reg_record *record, int index);
long recset_field_int(const reg_record *record, int index, long fallback);
double recset_field_real(const reg_record *record, int index, double fallback);
int recset_field_bool(const reg_record *record, int index, int fallback);
