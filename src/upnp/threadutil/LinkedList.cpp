/*
 * Implements a doubly linked list between a head and a tail sentinel. Because the sentinels are
 * always there, insertion and removal relink neighbours without testing for the ends. Nodes are
 * taken from and returned to the list's own FreeList, so ListInit must run before any other call
 * and ListDestroy releases the node cache. Callers never see the sentinels: ListHead and ListNext
 * return null in their place.
 */
#include "upnp/threadutil/LinkedList.h"

#include <cassert>

int ListInit(LinkedList* list, cmp_routine cmp_func, free_function free_func) {
  assert(list != nullptr);
  list->size = 0;
  list->cmp_func = cmp_func;
  list->free_func = free_func;
  list->head.prev = nullptr;
  // An empty list has the head linked straight to the tail.
  list->head.next = &list->tail;
  list->head.item = nullptr;
  list->tail.prev = &list->head;
  list->tail.next = nullptr;
  list->tail.item = nullptr;
  return FreeListInit(&list->freeNodeList, sizeof(ListNode), kListNodeFreeListMax);
}

ListNode* ListAddBefore(LinkedList* list, void* item, ListNode* bnode) {
  assert(list != nullptr);
  if (bnode == nullptr) return nullptr;
  auto* node = static_cast<ListNode*>(FreeListAlloc(&list->freeNodeList));
  if (node == nullptr) return nullptr;
  node->item = item;
  node->prev = bnode->prev;
  node->next = bnode;
  // bnode->prev always exists here, since the only node without one is the head sentinel.
  bnode->prev->next = node;
  bnode->prev = node;
  ++list->size;
  return node;
}

ListNode* ListAddTail(LinkedList* list, void* item) {
  assert(list != nullptr);
  // Inserting before the tail sentinel appends.
  return ListAddBefore(list, item, &list->tail);
}

void* ListDelNode(LinkedList* list, ListNode* dnode, int freeItem) {
  assert(list != nullptr);
  assert(dnode != &list->head && dnode != &list->tail);
  assert(dnode != nullptr);
  void* item = dnode->item;
  dnode->prev->next = dnode->next;
  dnode->next->prev = dnode->prev;
  --list->size;
  // The node returns to the cache before the item is released. The item pointer was read first, so
  // it is still valid.
  FreeListFree(&list->freeNodeList, dnode);
  if (freeItem && list->free_func != nullptr) {
    list->free_func(item);
    return nullptr;
  }
  return item;
}

int ListDestroy(LinkedList* list, int freeItem) {
  if (list == nullptr) return 22;
  while (list->head.next != &list->tail) ListDelNode(list, list->head.next, freeItem);
  FreeListDestroy(&list->freeNodeList);
  return 0;
}

ListNode* ListHead(LinkedList* list) {
  assert(list != nullptr);
  return list->size == 0 ? nullptr : list->head.next;
}

ListNode* ListNext(LinkedList* list, ListNode* node) {
  assert(list != nullptr);
  assert(node != nullptr);
  return node->next == &list->tail ? nullptr : node->next;
}

ListNode* ListFind(LinkedList* list, ListNode* start, void* item) {
  if (list == nullptr) return nullptr;
  // The start node itself is never tested; the search begins after it.
  ListNode* node = start == nullptr ? ListHead(list) : ListNext(list, start);
  for (; node != nullptr; node = ListNext(list, node)) {
    // With a compare function, a non-zero result means a match. Without one, items match only by
    // pointer.
    if (list->cmp_func != nullptr ? list->cmp_func(item, node->item) != 0
                                  : item == node->item)
      return node;
  }
  return nullptr;
}

long ListSize(LinkedList* list) {
  assert(list != nullptr);
  return list->size;
}
