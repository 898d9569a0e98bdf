// AA-tree: recursive insertion with skew and split, Andersson's removal
// (the matching node takes over its in-order successor's key, and the
// successor's slot is unlinked), parent links kept along every rotation.
#include "core/aatree.hpp"

namespace tarnix {

namespace {

constexpr int32_t none = -1;
constexpr uint32_t aatree_initial_capacity = 42;

AATreeNode* node(const AATree* tree, int32_t id) {
  return darray_get<AATreeNode>(&tree->nodes, static_cast<uint32_t>(id));
}

// A missing child counts as level 0, as in Andersson's sentinel.
int32_t level_of(const AATree* tree, int32_t id) { return id == none ? 0 : node(tree, id)->level; }

// Right rotation when the left child is on t's level.
int32_t skew(AATree* tree, int32_t t) {
  if (t == none) return none;
  AATreeNode* tn = node(tree, t);
  int32_t l = tn->left;
  if (l == none) return t;
  AATreeNode* ln = node(tree, l);
  if (ln->level != tn->level) return t;
  tn->left = ln->right;
  if (ln->right != none) node(tree, ln->right)->parent = t;
  ln->right = t;
  ln->parent = tn->parent;
  tn->parent = l;
  return l;
}

// Left rotation, raising the right child, when two right links in a row stay
// on t's level.
int32_t split(AATree* tree, int32_t t) {
  if (t == none) return none;
  AATreeNode* tn = node(tree, t);
  int32_t r = tn->right;
  if (r == none) return t;
  AATreeNode* rn = node(tree, r);
  if (rn->right == none || node(tree, rn->right)->level != tn->level) return t;
  tn->right = rn->left;
  if (rn->left != none) node(tree, rn->left)->parent = t;
  rn->left = t;
  rn->parent = tn->parent;
  tn->parent = r;
  rn->level++;
  return r;
}

void set_parent(AATree* tree, int32_t child, int32_t parent) {
  if (child != none) node(tree, child)->parent = parent;
}

// Returns the new root of the subtree at t. Appending may move the node array,
// so no node pointer is held across the recursive call.
int32_t insert_at(AATree* tree, int32_t t, int32_t key, uint32_t data, bool* inserted) {
  if (t == none) {
    AATreeNode fresh = {key, data, 1, none, none, none};
    darray_append(&tree->nodes, &fresh);
    *inserted = true;
    return static_cast<int32_t>(tree->nodes.size - 1);
  }
  int32_t node_key = node(tree, t)->key;
  if (key == node_key) {
    *inserted = false;
    return t;
  }
  if (key < node_key) {
    int32_t child = insert_at(tree, node(tree, t)->left, key, data, inserted);
    if (!*inserted) return t;
    node(tree, t)->left = child;
    set_parent(tree, child, t);
  } else {
    int32_t child = insert_at(tree, node(tree, t)->right, key, data, inserted);
    if (!*inserted) return t;
    node(tree, t)->right = child;
    set_parent(tree, child, t);
  }
  t = skew(tree, t);
  return split(tree, t);
}

struct Removal {
  int32_t key;
  int32_t last;       // last node visited on the way down
  int32_t candidate;  // last node at which the search went right
  int32_t unlinked;   // the node taken out of the tree, none if the key is absent
  uint32_t data;      // the removed key's data
};

int32_t remove_at(AATree* tree, int32_t t, Removal* rm) {
  if (t == none) return none;
  rm->last = t;
  if (rm->key < node(tree, t)->key) {
    int32_t child = remove_at(tree, node(tree, t)->left, rm);
    node(tree, t)->left = child;
    set_parent(tree, child, t);
  } else {
    rm->candidate = t;
    int32_t child = remove_at(tree, node(tree, t)->right, rm);
    node(tree, t)->right = child;
    set_parent(tree, child, t);
  }

  AATreeNode* tn = node(tree, t);
  if (t == rm->last && rm->candidate != none && node(tree, rm->candidate)->key == rm->key) {
    // t is the in-order successor of the candidate (or the candidate itself)
    // and has no left child: it hands its entry over and leaves.
    AATreeNode* cn = node(tree, rm->candidate);
    rm->data = cn->data;
    cn->key = tn->key;
    cn->data = tn->data;
    rm->candidate = none;
    rm->unlinked = t;
    return tn->right;
  }
  if (level_of(tree, tn->left) < tn->level - 1 || level_of(tree, tn->right) < tn->level - 1) {
    tn->level--;
    if (tn->right != none && node(tree, tn->right)->level > tn->level)
      node(tree, tn->right)->level = tn->level;
    t = skew(tree, t);
    tn = node(tree, t);
    tn->right = skew(tree, tn->right);
    if (tn->right != none) {
      AATreeNode* rn = node(tree, tn->right);
      rn->right = skew(tree, rn->right);
    }
    t = split(tree, t);
    tn = node(tree, t);
    tn->right = split(tree, tn->right);
  }
  return t;
}

// Keeps the node array dense: the last node moves into the freed slot.
void fill_slot(AATree* tree, int32_t slot) {
  auto last = static_cast<int32_t>(tree->nodes.size - 1);
  tree->nodes.size--;
  if (slot == last) return;
  AATreeNode* moved = node(tree, slot);
  *moved = *node(tree, last);
  set_parent(tree, moved->left, slot);
  set_parent(tree, moved->right, slot);
  if (moved->parent != none) {
    AATreeNode* p = node(tree, moved->parent);
    if (p->left == last)
      p->left = slot;
    else
      p->right = slot;
  }
  if (tree->root == last) tree->root = slot;
}

}  // namespace

void aatree_init(AATree* tree) {
  tree->root = none;
  tree->nodes = DARRAY_CREATE(sizeof(AATreeNode), aatree_initial_capacity);
}

void aatree_free(AATree* tree) {
  darray_free(&tree->nodes);
  tree->root = none;
}

uint32_t aatree_size(const AATree* tree) { return tree->nodes.size; }

void aatree_clear(AATree* tree) {
  tree->nodes.size = 0;
  tree->root = none;
}

bool aatree_insert(AATree* tree, int32_t key, uint32_t data) {
  bool inserted = false;
  int32_t root = insert_at(tree, tree->root, key, data, &inserted);
  if (!inserted) return false;
  tree->root = root;
  node(tree, root)->parent = none;
  return true;
}

uint32_t aatree_find(const AATree* tree, int32_t key) {
  int32_t t = tree->root;
  while (t != none) {
    const AATreeNode* tn = node(tree, t);
    if (key == tn->key) return tn->data;
    t = key < tn->key ? tn->left : tn->right;
  }
  return 0;
}

int32_t aatree_min(const AATree* tree, uint32_t* data) {
  const AATreeNode* tn = node(tree, tree->root);
  while (tn->left != none) tn = node(tree, tn->left);
  if (data) *data = tn->data;
  return tn->key;
}

int32_t aatree_max(const AATree* tree, uint32_t* data) {
  const AATreeNode* tn = node(tree, tree->root);
  while (tn->right != none) tn = node(tree, tn->right);
  if (data) *data = tn->data;
  return tn->key;
}

uint32_t aatree_remove(AATree* tree, int32_t key) {
  Removal rm = {key, none, none, none, 0};
  int32_t root = remove_at(tree, tree->root, &rm);
  tree->root = root;
  set_parent(tree, root, none);
  if (rm.unlinked == none) return 0;
  fill_slot(tree, rm.unlinked);
  return rm.data;
}

}  // namespace tarnix
