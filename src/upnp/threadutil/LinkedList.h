#pragma once

// Doubly linked list of item pointers between two sentinel nodes. Nodes come
// from a per-list free list. The list owns its items only where a free flag
// says so and a free function is set.

#include "upnp/threadutil/FreeList.h"

// Releases an item (or a job argument).
using free_function = void (*)(void* item);
// Non-zero when the two items match.
using cmp_routine = int (*)(void* itemA, void* itemB);

struct ListNode {
  ListNode* prev;
  ListNode* next;
  void* item;
};

struct LinkedList {
  ListNode head;        // sentinel before the first node
  ListNode tail;        // sentinel after the last node
  long size;
  FreeList freeNodeList;
  free_function free_func;
  cmp_routine cmp_func;
};

// Spare nodes kept per list: at most this minus one.
constexpr int kListNodeFreeListMax = 100;

// 0; an empty list.
int ListInit(LinkedList* list, cmp_routine cmp_func, free_function free_func);

// The new node, or none when no node could be had.
ListNode* ListAddTail(LinkedList* list, void* item);

// The new node inserted before bnode, or none (also when bnode is none).
ListNode* ListAddBefore(LinkedList* list, void* item, ListNode* bnode);

// Unlinks the node. Returns its item, or frees the item with the list's free
// function and returns none when freeItem is set and the list has one.
void* ListDelNode(LinkedList* list, ListNode* dnode, int freeItem);

// 22 for a missing list; otherwise deletes every node as ListDelNode does, 0.
int ListDestroy(LinkedList* list, int freeItem);

// First node, or none when the list is empty.
ListNode* ListHead(LinkedList* list);

// The node after this one, or none after the last.
ListNode* ListNext(LinkedList* list, ListNode* node);

// The first node after start (from the first node when start is none) whose
// item matches: by the compare function, or by pointer without one.
ListNode* ListFind(LinkedList* list, ListNode* start, void* item);

// Number of nodes.
long ListSize(LinkedList* list);
