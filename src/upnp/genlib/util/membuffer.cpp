#include "upnp/genlib/util/membuffer.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "upnp/api/upnp_errors.h"

char* str_alloc(const char* str, size_t str_len) {
  char* s = static_cast<char*>(std::malloc(str_len + 1));
  if (s == nullptr) return nullptr;
  std::memcpy(s, str, str_len);
  s[str_len] = '\0';
  return s;
}

namespace {
int CompareCounted(memptr* m, const char* s, bool nocase) {
  size_t n = std::strlen(s);
  size_t common = m->length < n ? m->length : n;
  int rc = nocase ? strncasecmp(m->buf, s, common) : std::strncmp(m->buf, s, common);
  if (rc == 0 && m->length < n) return -1;
  // A longer counted text with an equal start compares as the bytes after the end
  // of the shorter one: positive.
  if (rc == 0 && m->length > n) return 1;
  return rc;
}
}  // namespace

int memptr_cmp(memptr* m, const char* s) { return CompareCounted(m, s, false); }
int memptr_cmp_nocase(memptr* m, const char* s) { return CompareCounted(m, s, true); }

void membuffer_initialize(membuffer* m) {
  m->buf = nullptr;
  m->length = 0;
  m->capacity = 0;
}

void membuffer_init(membuffer* m) {
  m->size_inc = MEMBUF_DEF_SIZE_INC;
  membuffer_initialize(m);
}

void membuffer_destroy(membuffer* m) {
  if (m == nullptr) return;
  std::free(m->buf);
  membuffer_init(m);
}

int membuffer_set_size(membuffer* m, size_t new_length) {
  size_t capacity;
  if (new_length >= m->length) {
    // A buffer that does not exist yet is always made, so an empty text is terminated.
    if (new_length <= m->capacity && m->buf != nullptr) return 0;
    size_t diff = new_length - m->length;
    capacity = m->capacity + (diff > m->size_inc ? diff : m->size_inc);
    // Growth by half of what is held keeps a message that arrives in many
    // small pieces from being copied over and over.
    if (capacity < m->capacity + m->capacity / 2) capacity = m->capacity + m->capacity / 2;
  } else {
    // Kept while the slack is within one step or half of what stays, so
    // cutting a little out of a large buffer does not undo its growth.
    if (m->capacity - new_length <= std::max(m->size_inc, new_length / 2)) return 0;
    capacity = new_length + m->size_inc;
  }
  char* p = static_cast<char*>(std::realloc(m->buf, capacity + 1));
  if (p == nullptr) {
    capacity = new_length;
    p = static_cast<char*>(std::realloc(m->buf, capacity + 1));
    if (p == nullptr) return UPNP_E_OUTOF_MEMORY;
  }
  if (m->buf == nullptr) p[0] = '\0';
  m->buf = p;
  m->capacity = capacity;
  return 0;
}

int membuffer_assign(membuffer* m, const void* buf, size_t buf_len) {
  if (buf == nullptr) {
    membuffer_destroy(m);
    return 0;
  }
  int rc = membuffer_set_size(m, buf_len);
  if (rc != 0) return rc;
  if (buf_len) std::memcpy(m->buf, buf, buf_len);
  m->buf[buf_len] = '\0';
  m->length = buf_len;
  return 0;
}

int membuffer_assign_str(membuffer* m, const char* c_str) {
  return membuffer_assign(m, c_str, c_str ? std::strlen(c_str) : 0);
}

int membuffer_append(membuffer* m, const void* buf, size_t buf_len) {
  return membuffer_insert(m, buf, buf_len, m->length);
}

int membuffer_append_str(membuffer* m, const char* c_str) {
  return membuffer_insert(m, c_str, std::strlen(c_str), m->length);
}

int membuffer_insert(membuffer* m, const void* buf, size_t buf_len, size_t index) {
  if (index > m->length) return UPNP_E_OUTOF_BOUNDS;
  if (buf == nullptr || buf_len == 0) return 0;
  int rc = membuffer_set_size(m, m->length + buf_len);
  if (rc != 0) return rc;
  std::memmove(m->buf + index + buf_len, m->buf + index, m->length - index);
  std::memcpy(m->buf + index, buf, buf_len);
  m->length += buf_len;
  m->buf[m->length] = '\0';
  return 0;
}

void membuffer_delete(membuffer* m, size_t index, size_t num_bytes) {
  if (m->length == 0 || index >= m->length) return;
  if (num_bytes > m->length - index) num_bytes = m->length - index;
  std::memmove(m->buf + index, m->buf + index + num_bytes, m->length - index - num_bytes);
  size_t new_length = m->length - num_bytes;
  // A failed shrink keeps the larger block, which is still valid.
  (void)membuffer_set_size(m, new_length);
  m->length = new_length;
  m->buf[new_length] = '\0';
}

char* membuffer_detach(membuffer* m) {
  char* p = m->buf;
  membuffer_initialize(m);
  return p;
}

void membuffer_attach(membuffer* m, char* new_buf, size_t buf_len) {
  std::free(m->buf);
  m->buf = new_buf;
  m->length = buf_len;
  m->capacity = buf_len;
}

int map_str_to_int(const char* name, size_t name_len, const str_int_entry* table,
                   int num_entries, int case_sensitive) {
  memptr key{const_cast<char*>(name), name_len};
  int top = 0;
  int bot = num_entries - 1;
  while (top <= bot) {
    int mid = (top + bot) / 2;
    int rc = case_sensitive ? memptr_cmp(&key, table[mid].name)
                            : memptr_cmp_nocase(&key, table[mid].name);
    if (rc > 0)
      top = mid + 1;
    else if (rc < 0)
      bot = mid - 1;
    else
      return mid;
  }
  return -1;
}

int map_int_to_str(int id, const str_int_entry* table, int num_entries) {
  for (int i = 0; i < num_entries; i++) {
    if (table[i].id == id) return i;
  }
  return -1;
}
