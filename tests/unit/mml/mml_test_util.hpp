// Helpers for the MML tests: a document that frees itself, and trees as plain
// values so that two documents can be compared with ==.
#pragma once

#include <string>
#include <vector>

#include "core/mem.hpp"
#include "mml/mml.hpp"

namespace mml_test {

struct Tree {
  std::string name;
  std::string value;
  std::vector<Tree> children;
  bool operator==(const Tree&) const = default;
};

inline Tree to_tree(const tarnix::MMLDocument* doc, tarnix::NodeIdx node = 0) {
  Tree t{tarnix::mml_get_name(doc, node), tarnix::mml_getval_str(doc, node), {}};
  for (tarnix::NodeIdx c = tarnix::mml_get_first_child(doc, node); c != 0;
       c = tarnix::mml_get_next(doc, c))
    t.children.push_back(to_tree(doc, c));
  return t;
}

// Builds tree's children under node.
inline void add_children(tarnix::MMLDocument* doc, tarnix::NodeIdx node, const Tree& tree) {
  for (const Tree& c : tree.children) {
    tarnix::NodeIdx id = tarnix::mml_node(doc, c.name.c_str(), c.value.c_str());
    tarnix::mml_append(doc, node, id);
    add_children(doc, id, c);
  }
}

// A document read from a text (or made empty), freed when it goes out of scope.
struct Doc {
  tarnix::MMLDocument doc;
  bool ok;
  Doc() : ok(true) { tarnix::mml_empty(&doc); }
  explicit Doc(const std::string& text) : ok(tarnix::mml_deserialize(&doc, text.c_str())) {}
  explicit Doc(const Tree& tree) : Doc() {
    tarnix::mml_set_name(&doc, 0, tree.name.c_str());
    tarnix::mml_setval_str(&doc, 0, tree.value.c_str());
    add_children(&doc, 0, tree);
  }
  ~Doc() {
    if (ok) tarnix::mml_free(&doc);
  }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;

  tarnix::MMLDocument* operator->() { return &doc; }
  tarnix::MMLDocument* get() { return &doc; }
  std::string error() const { return tarnix::mml_last_error(&doc); }
  Tree tree() const { return to_tree(&doc); }
};

// The writer's output as a std::string.
inline std::string written(const tarnix::MMLDocument* doc, bool indented) {
  char* text = indented ? tarnix::mml_serialize(doc) : tarnix::mml_serialize_compact(doc);
  std::string s = text;
  tarnix::mem_free(text);
  return s;
}

}  // namespace mml_test
