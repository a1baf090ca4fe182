#include "runtime/containers/wyr_set.h"

#include <pthread.h>

#include <atomic>

#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"

namespace {

std::atomic<wyr_slab*> g_set_slab{nullptr};
pthread_mutex_t g_set_slab_lock = PTHREAD_MUTEX_INITIALIZER;

// The header stands in for every absent child, so "nil" below is the header.
inline SET_NODE* nil_of(SET* s) { return &s->_set_nil; }
inline SET_NODE*& root_of(SET* s) { return s->_set_nil._parent; }

bool is_red(SET* s, SET_NODE* n) { return n != nil_of(s) && n->_color == WYR_SET_RED; }

SET_NODE* minimum(SET* s, SET_NODE* n) {
  while (n->_left != nil_of(s)) n = n->_left;
  return n;
}

SET_NODE* maximum(SET* s, SET_NODE* n) {
  while (n->_right != nil_of(s)) n = n->_right;
  return n;
}

void rotate_left(SET* s, SET_NODE* x) {
  SET_NODE* nil = nil_of(s);
  SET_NODE* y = x->_right;
  x->_right = y->_left;
  if (y->_left != nil)
    y->_left->_parent = x;
  y->_parent = x->_parent;
  if (x == root_of(s))
    root_of(s) = y;
  else if (x == x->_parent->_left)
    x->_parent->_left = y;
  else
    x->_parent->_right = y;
  y->_left = x;
  x->_parent = y;
}

void rotate_right(SET* s, SET_NODE* x) {
  SET_NODE* nil = nil_of(s);
  SET_NODE* y = x->_left;
  x->_left = y->_right;
  if (y->_right != nil)
    y->_right->_parent = x;
  y->_parent = x->_parent;
  if (x == root_of(s))
    root_of(s) = y;
  else if (x == x->_parent->_right)
    x->_parent->_right = y;
  else
    x->_parent->_left = y;
  y->_right = x;
  x->_parent = y;
}

void rebalance_after_insert(SET* s, SET_NODE* x) {
  x->_color = WYR_SET_RED;
  while (x != root_of(s) && x->_parent->_color == WYR_SET_RED) {
    SET_NODE* xpp = x->_parent->_parent;
    if (x->_parent == xpp->_left) {
      SET_NODE* uncle = xpp->_right;
      if (is_red(s, uncle)) {
        x->_parent->_color = WYR_SET_BLACK;
        uncle->_color = WYR_SET_BLACK;
        xpp->_color = WYR_SET_RED;
        x = xpp;
      } else {
        if (x == x->_parent->_right) {
          x = x->_parent;
          rotate_left(s, x);
        }
        x->_parent->_color = WYR_SET_BLACK;
        xpp->_color = WYR_SET_RED;
        rotate_right(s, xpp);
      }
    } else {
      SET_NODE* uncle = xpp->_left;
      if (is_red(s, uncle)) {
        x->_parent->_color = WYR_SET_BLACK;
        uncle->_color = WYR_SET_BLACK;
        xpp->_color = WYR_SET_RED;
        x = xpp;
      } else {
        if (x == x->_parent->_left) {
          x = x->_parent;
          rotate_right(s, x);
        }
        x->_parent->_color = WYR_SET_BLACK;
        xpp->_color = WYR_SET_RED;
        rotate_left(s, xpp);
      }
    }
  }
  root_of(s)->_color = WYR_SET_BLACK;
}

// Attaches node under parent on the side given by the last comparison.
void attach(SET* s, SET_NODE* node, SET_NODE* parent, int32_t last_cmp) {
  SET_NODE* nil = nil_of(s);
  node->_parent = parent;
  node->_left = node->_right = nil;
  if (parent == nil) {
    root_of(s) = node;
    s->_set_nil._left = node;
    s->_set_nil._right = node;
  } else if (last_cmp < 0) {
    parent->_left = node;
    if (parent == s->_set_nil._left)
      s->_set_nil._left = node;
  } else {
    parent->_right = node;
    if (parent == s->_set_nil._right)
      s->_set_nil._right = node;
  }
  rebalance_after_insert(s, node);
  ++s->_set_size;
}

// Unlinks z and restores the colours. A node with two children first trades places
// with its in-order successor, so every other node keeps its element.
void unlink_node(SET* s, SET_NODE* z) {
  SET_NODE* nil = nil_of(s);
  SET_NODE* y = z;
  SET_NODE* x;
  SET_NODE* x_parent;
  if (y->_left == nil) {
    x = y->_right;
  } else if (y->_right == nil) {
    x = y->_left;
  } else {
    y = minimum(s, y->_right);
    x = y->_right;
  }
  if (y != z) {
    z->_left->_parent = y;
    y->_left = z->_left;
    if (y != z->_right) {
      x_parent = y->_parent;
      if (x != nil)
        x->_parent = y->_parent;
      y->_parent->_left = x;
      y->_right = z->_right;
      z->_right->_parent = y;
    } else {
      x_parent = y;
    }
    if (root_of(s) == z)
      root_of(s) = y;
    else if (z->_parent->_left == z)
      z->_parent->_left = y;
    else
      z->_parent->_right = y;
    y->_parent = z->_parent;
    int32_t color = y->_color;
    y->_color = z->_color;
    z->_color = color;
    y = z;  // the node that leaves the tree, with the colour of the removed place
  } else {
    x_parent = y->_parent;
    if (x != nil)
      x->_parent = y->_parent;
    if (root_of(s) == z)
      root_of(s) = x;
    else if (z->_parent->_left == z)
      z->_parent->_left = x;
    else
      z->_parent->_right = x;
    if (s->_set_nil._left == z)
      s->_set_nil._left = z->_right == nil ? z->_parent : minimum(s, x);
    if (s->_set_nil._right == z)
      s->_set_nil._right = z->_left == nil ? z->_parent : maximum(s, x);
  }
  if (y->_color != WYR_SET_RED) {
    while (x != root_of(s) && !is_red(s, x)) {
      if (x == x_parent->_left) {
        SET_NODE* w = x_parent->_right;
        if (is_red(s, w)) {
          w->_color = WYR_SET_BLACK;
          x_parent->_color = WYR_SET_RED;
          rotate_left(s, x_parent);
          w = x_parent->_right;
        }
        if (!is_red(s, w->_left) && !is_red(s, w->_right)) {
          w->_color = WYR_SET_RED;
          x = x_parent;
          x_parent = x_parent->_parent;
        } else {
          if (!is_red(s, w->_right)) {
            w->_left->_color = WYR_SET_BLACK;
            w->_color = WYR_SET_RED;
            rotate_right(s, w);
            w = x_parent->_right;
          }
          w->_color = x_parent->_color;
          x_parent->_color = WYR_SET_BLACK;
          if (w->_right != nil)
            w->_right->_color = WYR_SET_BLACK;
          rotate_left(s, x_parent);
          break;
        }
      } else {
        SET_NODE* w = x_parent->_left;
        if (is_red(s, w)) {
          w->_color = WYR_SET_BLACK;
          x_parent->_color = WYR_SET_RED;
          rotate_right(s, x_parent);
          w = x_parent->_left;
        }
        if (!is_red(s, w->_right) && !is_red(s, w->_left)) {
          w->_color = WYR_SET_RED;
          x = x_parent;
          x_parent = x_parent->_parent;
        } else {
          if (!is_red(s, w->_left)) {
            w->_right->_color = WYR_SET_BLACK;
            w->_color = WYR_SET_RED;
            rotate_left(s, w);
            w = x_parent->_left;
          }
          w->_color = x_parent->_color;
          x_parent->_color = WYR_SET_BLACK;
          if (w->_left != nil)
            w->_left->_color = WYR_SET_BLACK;
          rotate_right(s, x_parent);
          break;
        }
      }
    }
    if (x != nil)
      x->_color = WYR_SET_BLACK;
  }
  --s->_set_size;
  z->_left = z->_right = z->_parent = nullptr;
}

void free_subtree(SET* s, SET_NODE* n) {
  // Iterative: descend to a leaf, free it, climb; no recursion on deep trees.
  SET_NODE* nil = nil_of(s);
  while (n != nil) {
    if (n->_left != nil) {
      n = n->_left;
    } else if (n->_right != nil) {
      n = n->_right;
    } else {
      SET_NODE* parent = n->_parent;
      if (parent != nil) {
        if (parent->_left == n)
          parent->_left = nil;
        else
          parent->_right = nil;
      }
      set_free_setnode(n);
      n = parent;
    }
  }
}

}  // namespace

int set_alloctor_init() {
  pthread_mutex_lock(&g_set_slab_lock);
  int rc = SUCCESS;
  if (!g_set_slab.load(std::memory_order_relaxed)) {
    wyr_slab* slab = nullptr;
    rc = mpool_create_slab(sizeof(SET_NODE), 1024, 0, &slab);
    if (rc == SUCCESS)
      g_set_slab.store(slab, std::memory_order_release);
  }
  pthread_mutex_unlock(&g_set_slab_lock);
  return rc;
}

int set_alloctor_uninit() {
  pthread_mutex_lock(&g_set_slab_lock);
  wyr_slab* slab = g_set_slab.exchange(nullptr, std::memory_order_acq_rel);
  if (slab)
    mpool_destory_slab(slab);
  pthread_mutex_unlock(&g_set_slab_lock);
  return SUCCESS;
}

SET_NODE* set_alloc_setnode(void* element) {
  wyr_slab* slab = g_set_slab.load(std::memory_order_acquire);
  if (!slab) {
    // Sets are plain values made without a module init; the allocator comes with
    // the first node.
    if (set_alloctor_init() != SUCCESS)
      return nullptr;
    slab = g_set_slab.load(std::memory_order_acquire);
  }
  SET_NODE* node = nullptr;
  if (mpool_get_slip(slab, &node) != SUCCESS)
    return nullptr;
  node->_data = element;
  node->_left = node->_right = node->_parent = nullptr;
  node->_color = WYR_SET_RED;
  return node;
}

void set_free_setnode(SET_NODE* node) {
  if (node)
    mpool_free_slip(g_set_slab.load(std::memory_order_acquire), node);
}

int set_init(SET* set, set_data_comparator comparator) {
  set->_set_size = 0;
  set->_comp_fun = comparator;
  set->_set_nil._data = nullptr;
  set->_set_nil._left = set->_set_nil._right = set->_set_nil._parent = &set->_set_nil;
  set->_set_nil._color = WYR_SET_RED;  // never taken for a real node's colour
  return SUCCESS;
}

uint32_t set_size(const SET* set) { return set->_set_size; }

int set_insert_setnode(SET* set, SET_NODE* node) {
  if (!set->_comp_fun || !node)
    return WYR_ERR_INVALID_ARG;
  SET_NODE* nil = nil_of(set);
  SET_NODE* parent = nil;
  SET_NODE* x = root_of(set);
  int32_t cmp = 0;
  while (x != nil) {
    parent = x;
    cmp = set->_comp_fun(node->_data, x->_data);
    if (cmp == 0)
      return WYR_ERR_ALREADY_EXISTS;
    x = cmp < 0 ? x->_left : x->_right;
  }
  attach(set, node, parent, cmp);
  return SUCCESS;
}

int set_insert_setnode_by_custom_compare_function(set_custom_comparator compare, SET* set, void* user_data,
                                                  SET_NODE* node) {
  if (!compare || !node)
    return WYR_ERR_INVALID_ARG;
  SET_NODE* nil = nil_of(set);
  SET_NODE* parent = nil;
  SET_NODE* x = root_of(set);
  int32_t cmp = 0;
  while (x != nil) {
    parent = x;
    cmp = compare(user_data, x->_data);
    if (cmp == 0)
      return WYR_ERR_ALREADY_EXISTS;
    x = cmp < 0 ? x->_left : x->_right;
  }
  attach(set, node, parent, cmp);
  return SUCCESS;
}

int set_insert_node(SET* set, void* element) {
  SET_NODE* node = set_alloc_setnode(element);
  if (!node)
    return WYR_ERR_NO_MEMORY;
  int rc = set_insert_setnode(set, node);
  if (rc != SUCCESS)
    set_free_setnode(node);
  return rc;
}

int set_find_iterator_by_custom_compare_function(set_custom_comparator compare, SET* set, void* user_data,
                                                 SET_NODE** node) {
  SET_NODE* nil = nil_of(set);
  SET_NODE* x = root_of(set);
  while (x != nil) {
    int32_t cmp = compare(user_data, x->_data);
    if (cmp == 0)
      break;
    x = cmp < 0 ? x->_left : x->_right;
  }
  *node = x;
  return SUCCESS;
}

int set_find_node_by_custom_compare_function(set_custom_comparator compare, SET* set, void* user_data,
                                             void** element) {
  SET_NODE* node = nullptr;
  set_find_iterator_by_custom_compare_function(compare, set, user_data, &node);
  if (node == nil_of(set)) {
    *element = nullptr;
    return WYR_ERR_NOT_FOUND_IN_SET;
  }
  *element = node->_data;
  return SUCCESS;
}

int set_find_iterator(SET* set, void* key, SET_NODE** node) {
  SET_NODE* nil = nil_of(set);
  SET_NODE* x = set->_comp_fun ? root_of(set) : nil;
  while (x != nil) {
    int32_t cmp = set->_comp_fun(key, x->_data);
    if (cmp == 0)
      break;
    x = cmp < 0 ? x->_left : x->_right;
  }
  *node = x;
  return SUCCESS;
}

int set_find_node(SET* set, void* key, void** element) {
  SET_NODE* node = nullptr;
  set_find_iterator(set, key, &node);
  if (node == nil_of(set)) {
    *element = nullptr;
    return WYR_ERR_NOT_FOUND_IN_SET;
  }
  *element = node->_data;
  return SUCCESS;
}

int set_erase_node(SET* set, void* key) {
  SET_NODE* node = nullptr;
  set_find_iterator(set, key, &node);
  if (node == nil_of(set))
    return WYR_ERR_NOT_FOUND;
  return set_erase_iterator(set, node);
}

int set_erase_it_without_free(SET* set, SET_NODE* node) {
  if (node == nil_of(set))
    return WYR_ERR_SENTINEL;
  unlink_node(set, node);
  return SUCCESS;
}

int set_erase_iterator(SET* set, SET_NODE* node) {
  int rc = set_erase_it_without_free(set, node);
  if (rc == SUCCESS)
    set_free_setnode(node);
  return rc;
}

int set_clear(SET* set) {
  free_subtree(set, root_of(set));
  return set_init(set, set->_comp_fun);
}

SET_NODE* successor(SET* set, SET_NODE* node) {
  SET_NODE* nil = nil_of(set);
  if (node == nil)
    return set->_set_nil._left;
  if (node->_right != nil)
    return minimum(set, node->_right);
  SET_NODE* p = node->_parent;
  while (p != nil && node == p->_right) {
    node = p;
    p = p->_parent;
  }
  return p;
}

SET_NODE* predecessor(SET* set, SET_NODE* node) {
  SET_NODE* nil = nil_of(set);
  if (node == nil)
    return set->_set_nil._right;
  if (node->_left != nil)
    return maximum(set, node->_left);
  SET_NODE* p = node->_parent;
  while (p != nil && node == p->_left) {
    node = p;
    p = p->_parent;
  }
  return p;
}
