#pragma once

// A cache of spare elements of one size, so steady work does not allocate
// per item. Keeps at most maxFreeListLength - 1 spares; further frees release.

#include <cstddef>

struct FreeListNode {
  FreeListNode* next;
};

struct FreeList {
  FreeListNode* head;     // first spare, or none
  size_t element_size;
  int maxFreeListLength;
  int freeListLength;     // number of spares
};

// 0; an empty cache for elements of elementSize bytes.
int FreeListInit(FreeList* free_list, size_t elementSize, int maxFreeListLength);

// A spare element, or a new allocation of the element size (none when memory runs out).
void* FreeListAlloc(FreeList* free_list);

// 0; keeps the element as a spare while spares + 1 stays below the maximum, else releases it.
int FreeListFree(FreeList* free_list, void* element);

// 0; releases every spare.
int FreeListDestroy(FreeList* free_list);
