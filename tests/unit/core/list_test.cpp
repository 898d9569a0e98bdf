/*
 * Tests an intrusive doubly linked list in which records embed a ListHead and a sentinel head
 * points to itself when the list is empty. LIST_RECORD recovers the record from its node. The
 * tests cover the order produced by push, insert, pop and remove, and that a removed node keeps
 * its old pointers.
 */
#include "core/list.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace tarnix;

namespace {

// node is not the first member, so LIST_RECORD must step back by its offset to reach the Item.
struct Item {
  int value;
  ListHead node;
};

// Values front to back, checking the back links on the way.
std::vector<int> values(ListHead* head) {
  std::vector<int> out;
  // Walks from the sentinel round to itself, checking at each node that its successor links back
  // to it.
  for (ListHead* n = head->next; n != head; n = n->next) {
    EXPECT_EQ(n->next->prev, n);
    out.push_back(LIST_RECORD(n, Item, node)->value);
  }
  EXPECT_EQ(head->next->prev, head);
  return out;
}

}  // namespace

TEST(List, EmptyHeadPointsToItself) {
  ListHead head;
  list_init(&head);
  EXPECT_TRUE(list_empty(&head));
  EXPECT_EQ(head.next, &head);
  EXPECT_EQ(head.prev, &head);
}

TEST(List, PushInsertPopAndRemove) {
  Item items[6] = {{0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}};
  ListHead head;
  list_init(&head);
  list_push_back(&head, &items[1].node);
  list_push_back(&head, &items[2].node);
  list_push_front(&head, &items[0].node);
  list_insert_after(&items[2].node, &items[3].node);  // after the last: becomes last
  list_insert_after(&items[0].node, &items[4].node);
  list_insert_after(&head, &items[5].node);  // after the head: becomes first
  EXPECT_EQ(values(&head), (std::vector<int>{5, 0, 4, 1, 2, 3}));
  EXPECT_FALSE(list_empty(&head));

  // pop_front takes 5 off the front and pop_back takes 3 off the back.
  EXPECT_EQ(list_pop_front(&head), &items[5].node);
  EXPECT_EQ(list_pop_back(&head), &items[3].node);
  EXPECT_EQ(values(&head), (std::vector<int>{0, 4, 1, 2}));

  ListHead* before_next = items[4].node.next;
  list_remove(&items[4].node);
  EXPECT_EQ(items[4].node.next, before_next) << "a removed node keeps its pointers";
  EXPECT_EQ(values(&head), (std::vector<int>{0, 1, 2}));

  // A queue drains oldest first and leaves an empty list.
  std::vector<int> drained;
  while (!list_empty(&head)) drained.push_back(LIST_RECORD(list_pop_front(&head), Item, node)->value);
  EXPECT_EQ(drained, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(head.next, &head);
  EXPECT_EQ(head.prev, &head);

  // A lone node is both first and last, so popping it from the back must leave the head pointing
  // at itself again.
  list_push_back(&head, &items[2].node);  // a single node: both ends
  EXPECT_EQ(list_pop_back(&head), &items[2].node);
  EXPECT_TRUE(list_empty(&head));
}
