// libFuzzer target for the MML reader and writers: any text either fails with
// a message or reads into a tree that both writers write back to text that
// reads into the very same tree. Built and run by scripts/fuzz-mml.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/mem.hpp"
#include "mml/mml.hpp"

using namespace tarnix;

namespace {

[[noreturn]] void fail(const char* what, const char* detail) {
  std::fprintf(stderr, "mml_fuzz: %s: %s\n", what, detail);
  std::abort();
}

// Nodes are numbered in document order and a read document holds no
// detached nodes, so equal trees have equal node arrays, record by record.
bool same_tree(const MMLDocument* a, const MMLDocument* b) {
  if (a->nodes.size != b->nodes.size) return false;
  for (NodeIdx i = 0; i < a->nodes.size; i++) {
    if (std::strcmp(mml_get_name(a, i), mml_get_name(b, i)) != 0) return false;
    if (std::strcmp(mml_getval_str(a, i), mml_getval_str(b, i)) != 0) return false;
    if (mml_get_first_child(a, i) != mml_get_first_child(b, i)) return false;
    if (i != 0 && mml_get_next(a, i) != mml_get_next(b, i)) return false;
  }
  return true;
}

void check_writer(MMLDocument* doc, bool indented) {
  char* text = indented ? mml_serialize(doc) : mml_serialize_compact(doc);
  MMLDocument again;
  if (!mml_deserialize(&again, text)) fail(mml_last_error(&again), text);
  if (!same_tree(doc, &again)) fail("re-read tree differs", text);
  char* text_again = indented ? mml_serialize(&again) : mml_serialize_compact(&again);
  if (std::strcmp(text, text_again) != 0) fail("second writing differs", text);
  mem_free(text_again);
  mem_free(text);
  mml_free(&again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader takes NUL-terminated text and stops at the first NUL.
  std::string text(reinterpret_cast<const char*>(data), size);
  MMLDocument doc;
  if (mml_deserialize(&doc, text.c_str())) {
    check_writer(&doc, false);
    check_writer(&doc, true);
    mml_free(&doc);
  } else {
    if (mml_last_error(&doc)[0] == '\0') fail("failed read without a message", text.c_str());
    if (doc.nodes.data || doc.strings.data) fail("failed read kept its arrays", text.c_str());
  }
  if (mem_allocations_count() != 0) fail("tracked blocks left alive", text.c_str());
  return 0;
}
