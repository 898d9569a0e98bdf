// The collision world: circles and axis-aligned boxes filed on a uniform grid
// of square cells whose occupied cells live in a cuckoo hash table, with
// circle and box queries, segment casts and the per-frame pass that applies
// movements and reports every overlapping pair once. A world may wrap along
// x, y or both (a torus of width x height). Single-threaded.
#pragma once

#include <cstdint>

#include "core/geometry.hpp"
#include "core/list.hpp"
#include "core/mempool.hpp"

namespace tarnix {

enum CDType : int32_t { cd_circle = 0, cd_aabb = 1 };

struct CDObj {
  Vec2 pos;       // a circle's centre, a box's top-left corner
  Vec2 size;      // a box's width and height; a circle's radius in x
  Vec2 offset;    // pending movement, applied by the next coldet_process
  uint8_t dirty;  // set after assigning pos or size: re-filed by coldet_process
  int32_t type;   // CDType
  uint32_t mask;
  uint32_t userdata;  // the owner's, never interpreted
  ListHead node;      // in its bucket's list, or in the world's re-file list
  // Where the object was filed: its stored home cell, how many cells its
  // extent reaches right and down from there, and the larger of the two.
  int32_t cell_x, cell_y;
  int32_t reach_x, reach_y, reach;
  uint32_t generation;  // from handle_new_generation; 0 once removed
};

struct CDBucket {
  int32_t cx, cy;
  ListHead list;
};

struct CDWorld {
  float cell_size;
  uint32_t cells_used;
  uint32_t n_buckets;
  CDBucket* buckets;
  uint8_t wrap_x, wrap_y;
  float width, height;
  MemPool pool;
  ListHead refile;
  uint32_t stat_tests;
  uint32_t stat_refiled;
  uint32_t stat_max_per_cell;
  // Columns and rows of a wrapping world (0 along an axis that does not wrap).
  int32_t cols, rows;
  // The largest reach of any object filed: partners and query hits are
  // looked for that many cells up and left of an area.
  int32_t max_reach;
  // The largest width and height of any object filed, in world units.
  float max_w, max_h;
  uint32_t objects;
  // Set while a callback runs: the world's objects must not be created or
  // removed then (the owner checks it).
  uint8_t busy;
};

// Callbacks return false to stop the operation early (the script layer does
// so when a script callback raised an error).
using CDQueryFn = bool (*)(void* context, CDObj* obj);
using CDPairFn = bool (*)(void* context, CDObj* a, CDObj* b);

// The prime table sizes, ending with 0.
extern const uint32_t coldet_primes[26];

enum class CDWrapCheck { ok, short_x, short_y, mismatch };

// The cell size a world of these extents uses (adjusted for wrapping so the
// wrapped extents are whole numbers of cells), or why it cannot be made:
// a wrapped extent shorter than two cells and not a whole number of them, or
// (wrapping both ways) a size adjusted for one extent that does not divide
// the other. *adjusted is the size reached (also when refused: the size the
// failing extent was checked with).
CDWrapCheck coldet_wrap_cell_size(float cell_size, float width, float height, bool wrap_x,
                                  bool wrap_y, float* adjusted);

// Initialises a world in storage the caller provides. A world the check above
// refuses is a fatal error.
void coldet_init_ex(CDWorld* world, float cell_size, float width, float height, bool wrap_x,
                    bool wrap_y);
void coldet_init(CDWorld* world, float cell_size);
// Frees the table and every object record. Userdata is the owner's business.
void coldet_close(CDWorld* world);

CDObj* coldet_new_circle(CDWorld* world, Vec2 centre, float radius, uint32_t mask,
                         uint32_t userdata);
CDObj* coldet_new_aabb(CDWorld* world, RectF rect, uint32_t mask, uint32_t userdata);
void coldet_remove_obj(CDWorld* world, CDObj* obj);

// Every object found is passed to fn (which may be null); the count found is
// returned (up to the stop, if fn stops the walk).
uint32_t coldet_query_circle(CDWorld* world, Vec2 centre, float radius, uint32_t mask, CDQueryFn fn,
                             void* context);
uint32_t coldet_query_aabb(CDWorld* world, RectF rect, uint32_t mask, CDQueryFn fn, void* context);
// The object the segment meets first, with its entry point in *hit; null
// (and *hit untouched) when it meets none.
CDObj* coldet_cast_segment(CDWorld* world, Vec2 start, Vec2 end, uint32_t mask, Vec2* hit);
// Applies pending movements, re-files what changed cell or is dirty, then
// reports every overlapping pair once, the object first in storage order
// first. Returns false when fn stopped it.
bool coldet_process(CDWorld* world, CDPairFn fn, void* context);

// Calls fn for every object of the world (filed or waiting to be re-filed).
void coldet_each(CDWorld* world, CDQueryFn fn, void* context);

// Internals, exposed for tests.
void _pt_cell(const CDWorld* world, Vec2 p, int32_t* cx, int32_t* cy);
uint32_t _coldet_hash(uint32_t x, uint32_t y, uint32_t seed);
// The live bucket of unwrapped cell (x, y), with the offset that carries its
// objects into the caller's frame; null when the cell is empty.
CDBucket* _coldet_hashmap_get(const CDWorld* world, int32_t x, int32_t y, Vec2* offset);
// Grows the table to the next prime size, re-homing every live cell; fatal
// past the last one.
void _coldet_hashmap_resize(CDWorld* world);
// Whether two objects overlap, the second shifted by offset.
bool _coldet_overlap(const CDObj* a, const CDObj* b, Vec2 offset);

}  // namespace tarnix
