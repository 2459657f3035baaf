/*
 * Exercises the element cache (FreeList) and the linked list (LinkedList) through their C API. The
 * helpers build heap ints with malloc, count releases through CountingFree, match nodes by value
 * with SameValue and read a list back front to back as a vector. Each list test passes the helpers
 * to ListInit, or passes none to check the by-pointer behaviour.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "upnp/threadutil/FreeList.h"
#include "upnp/threadutil/LinkedList.h"

namespace {

// Reset before each delete check, so every count only covers the calls that follow it.
int g_freed = 0;
void CountingFree(void* item) {
  ++g_freed;
  std::free(item);
}

int* NewInt(int value) {
  auto* p = static_cast<int*>(std::malloc(sizeof(int)));
  *p = value;
  return p;
}

// Returns nonzero when the two ints are equal, so ListFind can find a heap node with a key that
// lives on the stack.
int SameValue(void* a, void* b) { return *static_cast<int*>(a) == *static_cast<int*>(b); }

// Walks from ListHead with ListNext until nullptr; every order check below depends on this
// front-to-back walk.
std::vector<int> Values(LinkedList* list) {
  std::vector<int> out;
  for (ListNode* n = ListHead(list); n != nullptr; n = ListNext(list, n))
    out.push_back(*static_cast<int*>(n->item));
  return out;
}

}  // namespace

TEST(FreeList, KeepsOneFewerSparesThanItsMaximum) {
  FreeList list;
  ASSERT_EQ(FreeListInit(&list, 24, 100), 0);
  std::vector<void*> elements;
  for (int i = 0; i < 100; ++i) elements.push_back(FreeListAlloc(&list));
  for (void* e : elements) ASSERT_EQ(FreeListFree(&list, e), 0);
  // 100 elements with a maximum of 100 leave 99 spares; the element freed last is not kept.
  EXPECT_EQ(list.freeListLength, 99);

  // Spares are handed out again before anything new is allocated.
  void* reused = FreeListAlloc(&list);
  // Taking one spare lowers the count from 99 to 98.
  EXPECT_EQ(list.freeListLength, 98);
  EXPECT_NE(std::find(elements.begin(), elements.end(), reused), elements.end());
  FreeListFree(&list, reused);
  EXPECT_EQ(FreeListDestroy(&list), 0);
  EXPECT_EQ(list.freeListLength, 0);
  EXPECT_EQ(list.head, nullptr);
}

TEST(LinkedList, AddFindAndDeleteKeepOrder) {
  LinkedList list;
  ASSERT_EQ(ListInit(&list, SameValue, CountingFree), 0);
  EXPECT_EQ(ListHead(&list), nullptr);

  ListNode* two = ListAddTail(&list, NewInt(2));
  ListAddTail(&list, NewInt(4));
  ListAddBefore(&list, NewInt(1), two);
  int four_key = 4;
  ListNode* four = ListFind(&list, nullptr, &four_key);
  ASSERT_NE(four, nullptr);
  // The rejected item is the stack key, so nothing enters the list and nothing is freed later.
  EXPECT_EQ(ListAddBefore(&list, &four_key, nullptr), nullptr);  // no node to insert before
  ListAddBefore(&list, NewInt(3), four);
  // A second 2 at the tail lets the ListFind chain below find two distinct nodes for one key.
  ListAddTail(&list, NewInt(2));
  EXPECT_EQ(Values(&list), (std::vector<int>{1, 2, 3, 4, 2}));
  EXPECT_EQ(ListSize(&list), 5);

  // ListFind starts after the given node.
  int key = 2;
  ListNode* first = ListFind(&list, nullptr, &key);
  ListNode* second = ListFind(&list, first, &key);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(ListNext(&list, second), nullptr);
  EXPECT_EQ(ListFind(&list, second, &key), nullptr);
  EXPECT_EQ(ListFind(nullptr, nullptr, &key), nullptr);

  // Delete without the flag hands the item back; with it the list frees it.
  g_freed = 0;
  void* item = ListDelNode(&list, first, 0);
  EXPECT_EQ(*static_cast<int*>(item), 2);
  std::free(item);
  // The list frees the item through CountingFree and returns nullptr, so g_freed goes from 0 to 1.
  EXPECT_EQ(ListDelNode(&list, second, 1), nullptr);
  EXPECT_EQ(g_freed, 1);
  EXPECT_EQ(Values(&list), (std::vector<int>{1, 3, 4}));

  EXPECT_EQ(ListDestroy(&list, 1), 0);
  // The three items left (1, 3 and 4) go through CountingFree, so the count reaches 1 + 3 = 4.
  EXPECT_EQ(g_freed, 4);
  EXPECT_EQ(ListDestroy(nullptr, 1), 22);
}

TEST(LinkedList, WithoutCompareOrFreeFunction) {
  LinkedList list;
  // The items are stack ints, so no free function may ever run on them.
  ListInit(&list, nullptr, nullptr);
  int a = 7, b = 7;
  ListAddTail(&list, &a);
  ListAddTail(&list, &b);
  // Matching is by pointer without a compare function.
  ListNode* found = ListFind(&list, nullptr, &b);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->item, &b);
  // The free flag on a list without a free function returns the item.
  EXPECT_EQ(ListDelNode(&list, found, 1), &b);
  EXPECT_EQ(ListSize(&list), 1);
  EXPECT_EQ(ListDestroy(&list, 1), 0);
  EXPECT_EQ(ListSize(&list), 0);
}
