/*
 * Keeps a singly linked stack of released elements of one size, which later allocations reuse
 * before falling back to malloc. Spares store their link in their own first bytes, so callers must
 * not expect an element's contents to survive a free and realloc. Destroy releases only the
 * spares, never elements still in use.
 */
#include "upnp/threadutil/FreeList.h"

#include <cassert>
#include <cstdlib>

int FreeListInit(FreeList* free_list, size_t elementSize, int maxFreeListLength) {
  assert(free_list != nullptr);
  free_list->head = nullptr;
  // A spare holds its link in place, so an element is never smaller than one.
  free_list->element_size =
      elementSize < sizeof(FreeListNode) ? sizeof(FreeListNode) : elementSize;
  free_list->maxFreeListLength = maxFreeListLength;
  free_list->freeListLength = 0;
  return 0;
}

void* FreeListAlloc(FreeList* free_list) {
  assert(free_list != nullptr);
  if (free_list->head != nullptr) {
    FreeListNode* spare = free_list->head;
    free_list->head = spare->next;
    --free_list->freeListLength;
    // The spare is returned as it was left; only its first bytes now hold a stale link.
    return spare;
  }
  return std::malloc(free_list->element_size);
}

int FreeListFree(FreeList* free_list, void* element) {
  assert(free_list != nullptr);
  if (element == nullptr) return 0;
  // Keeps at most maxFreeListLength - 1 spares. With a maximum of 100, 99 spares are kept and the
  // 100th free goes to std::free.
  if (free_list->freeListLength + 1 < free_list->maxFreeListLength) {
    auto* spare = static_cast<FreeListNode*>(element);
    spare->next = free_list->head;
    free_list->head = spare;
    ++free_list->freeListLength;
  } else {
    std::free(element);
  }
  return 0;
}

int FreeListDestroy(FreeList* free_list) {
  assert(free_list != nullptr);
  while (free_list->head != nullptr) {
    FreeListNode* spare = free_list->head;
    free_list->head = spare->next;
    std::free(spare);
  }
  free_list->freeListLength = 0;
  return 0;
}
