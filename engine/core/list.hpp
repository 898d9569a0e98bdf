// Intrusive doubly linked list with a sentinel head. Nodes are embedded in the
// caller's records; the list never allocates. Header only: each operation is a
// few pointer writes. Popping from an empty list is a caller error.
#pragma once

#include <cstddef>

namespace tarnix {

struct ListHead {
  ListHead* next;
  ListHead* prev;
};

inline void list_init(ListHead* head) {
  head->next = head;
  head->prev = head;
}

inline bool list_empty(const ListHead* head) { return head->next == head; }

// Links node between prev and next, which are adjacent.
inline void _list_link(ListHead* prev, ListHead* next, ListHead* node) {
  node->prev = prev;
  node->next = next;
  prev->next = node;
  next->prev = node;
}

inline void list_insert_after(ListHead* pos, ListHead* node) { _list_link(pos, pos->next, node); }
inline void list_push_front(ListHead* head, ListHead* node) { _list_link(head, head->next, node); }
inline void list_push_back(ListHead* head, ListHead* node) { _list_link(head->prev, head, node); }

// Unlinks node; its own pointers keep their old values.
inline void list_remove(ListHead* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
}

inline ListHead* list_pop_front(ListHead* head) {
  ListHead* node = head->next;
  list_remove(node);
  return node;
}

inline ListHead* list_pop_back(ListHead* head) {
  ListHead* node = head->prev;
  list_remove(node);
  return node;
}

}  // namespace tarnix

// The record of type `type` whose ListHead field `member` is at node.
#define LIST_RECORD(node, type, member) \
  reinterpret_cast<type*>(reinterpret_cast<char*>(node) - offsetof(type, member))
