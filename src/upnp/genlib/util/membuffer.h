#pragma once

#include <cstddef>

// Counted text: not owned, not NUL-terminated.
struct memptr {
  char* buf;
  size_t length;
};

// Growable byte buffer in which the engine assembles its HTTP messages.
// Whenever buf exists, buf[length] is 0 (the allocation is capacity + 1).
struct membuffer {
  char* buf;
  size_t length;
  size_t capacity;
  size_t size_inc;  // growth step
};

#define MEMBUF_DEF_SIZE_INC 5

// Name-table entry for map_str_to_int / map_int_to_str.
struct str_int_entry {
  const char* name;
  int id;
};

char* str_alloc(const char* str, size_t str_len);

int memptr_cmp(memptr* m, const char* s);
int memptr_cmp_nocase(memptr* m, const char* s);

void membuffer_init(membuffer* m);
void membuffer_initialize(membuffer* m);
void membuffer_destroy(membuffer* m);
int membuffer_set_size(membuffer* m, size_t new_length);
int membuffer_assign(membuffer* m, const void* buf, size_t buf_len);
int membuffer_assign_str(membuffer* m, const char* c_str);
int membuffer_append(membuffer* m, const void* buf, size_t buf_len);
int membuffer_append_str(membuffer* m, const char* c_str);
int membuffer_insert(membuffer* m, const void* buf, size_t buf_len, size_t index);
void membuffer_delete(membuffer* m, size_t index, size_t num_bytes);
char* membuffer_detach(membuffer* m);
void membuffer_attach(membuffer* m, char* new_buf, size_t buf_len);

// Binary search over a table sorted by name in the comparison's order.
int map_str_to_int(const char* name, size_t name_len, const str_int_entry* table,
                   int num_entries, int case_sensitive);
int map_int_to_str(int id, const str_int_entry* table, int num_entries);
