// The collision world. Objects are filed under the cell of their top-left
// corner only; each remembers how many cells its extent reaches right and
// down (its reach), and the world the largest reach filed, so searches look
// that far up and left of an area and find large objects too.
#include "coldet/coldet.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/handle.hpp"
#include "core/log.hpp"
#include "core/mem.hpp"

namespace tarnix {

const uint32_t coldet_primes[26] = {
    61,       127,      251,      509,       1021,      2039,      4093,       8191,    16381,
    32749,    65521,    131071,   262139,    524287,    1048573,   2097143,    4194301, 8388593,
    16777213, 33554393, 67108859, 134217689, 268435399, 536870909, 1073741789, 0};

namespace {

// Cell coordinates stay within this bound (positions far out, infinite or
// NaN are clamped), so window arithmetic never overflows.
constexpr float cell_limit = 536870912.0f;  // 2^29
// The key of a bucket never claimed: no cell has it.
constexpr int32_t no_key = std::numeric_limits<int32_t>::min();
constexpr int max_moves = 10;
// The most cells a segment cast in a wrapping world walks (one that does not
// run along a wrapping axis): a segment that long (four million cells) can
// go round a world for ever without meeting anything, and a search for a
// nearer hit must end.
constexpr int64_t max_cast_cells = int64_t{1} << 22;

int32_t axis_cell(float v, float cell_size) {
  float q = v / cell_size;
  if (!(q > -cell_limit)) q = -cell_limit;  // NaN too
  if (q > cell_limit) q = cell_limit;
  int32_t c = static_cast<int32_t>(q);
  if (v < 0.0f) c -= 1;
  return c;
}

// floor(a / b) for b > 0.
int32_t floor_div(int32_t a, int32_t b) {
  int32_t q = a / b;
  if (a % b != 0 && a < 0) q -= 1;
  return q;
}

float radius_of(const CDObj* o) { return std::fabs(o->size.x); }

// The object's bounding box, shifted by offset.
RectF bounds(const CDObj* o, Vec2 offset) {
  if (o->type == cd_circle) {
    float r = radius_of(o);
    float x = o->pos.x + offset.x, y = o->pos.y + offset.y;
    return {x - r, y - r, x + r, y + r};
  }
  float x0 = o->pos.x + offset.x, y0 = o->pos.y + offset.y;
  float x1 = x0 + o->size.x, y1 = y0 + o->size.y;
  return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

bool live(const CDBucket* b) { return !list_empty(&b->list); }

CDBucket* candidate(CDBucket* buckets, uint32_t n, int32_t x, int32_t y, uint32_t seed) {
  return &buckets[_coldet_hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed) % n];
}

bool has_key(const CDBucket* b, int32_t x, int32_t y) { return b->cx == x && b->cy == y; }

// Moves the list of from to to (to's own list is dropped) and empties from.
void move_list(ListHead* from, ListHead* to) {
  if (list_empty(from)) {
    list_init(to);
    return;
  }
  to->next = from->next;
  to->prev = from->prev;
  to->next->prev = to;
  to->prev->next = to;
  list_init(from);
}

CDBucket* new_table(uint32_t n) {
  auto* buckets = static_cast<CDBucket*>(MEM_ALLOC(sizeof(CDBucket) * n));
  for (uint32_t i = 0; i < n; i++) {
    buckets[i].cx = buckets[i].cy = no_key;
    list_init(&buckets[i].list);
  }
  return buckets;
}

// Moves the occupant of b to its other candidate (moving that one's first),
// never into avoid.
bool cell_move(CDWorld* w, CDBucket* b, CDBucket* avoid, int depth) {
  CDBucket* b0 = candidate(w->buckets, w->n_buckets, b->cx, b->cy, 0);
  CDBucket* d = b0 != b ? b0 : candidate(w->buckets, w->n_buckets, b->cx, b->cy, 1);
  if (live(d)) {
    if (d == avoid || d == b || depth + 1 > max_moves) return false;
    if (!cell_move(w, d, avoid, depth + 1)) return false;
  }
  d->cx = b->cx;
  d->cy = b->cy;
  move_list(&b->list, &d->list);
  return true;
}

// Gives the live bucket src a place in the world's (new) table.
void rehome(CDWorld* w, CDBucket* src) {
  for (;;) {
    CDBucket* b0 = candidate(w->buckets, w->n_buckets, src->cx, src->cy, 0);
    CDBucket* b1 = candidate(w->buckets, w->n_buckets, src->cx, src->cy, 1);
    CDBucket* to = nullptr;
    if (!live(b0))
      to = b0;
    else if (!live(b1))
      to = b1;
    else if (b0 != b1 && cell_move(w, b0, b1, 0))
      to = b0;
    if (to) {
      to->cx = src->cx;
      to->cy = src->cy;
      move_list(&src->list, &to->list);
      return;
    }
    LOG_WARNING("_coldet_hashmap_insert_cell triggered table resize!");
    _coldet_hashmap_resize(w);
  }
}

}  // namespace

void _coldet_hashmap_resize(CDWorld* w) {
  const uint32_t* end = coldet_primes + 25;
  const uint32_t* at = std::lower_bound(coldet_primes, end, w->n_buckets);
  uint32_t n = at == end || *at != w->n_buckets ? coldet_primes[0] : at[1];
  if (n == 0)
    LOG_ERROR("The collision world cannot grow its cell table past %u buckets (%u cells in use)",
              w->n_buckets, w->cells_used);
  CDBucket* old = w->buckets;
  uint32_t old_n = w->n_buckets;
  w->buckets = new_table(n);
  w->n_buckets = n;
  for (uint32_t i = 0; i < old_n; i++)
    if (live(&old[i])) rehome(w, &old[i]);
  mem_free(old);
}

namespace {

void claim(CDWorld* w, CDBucket* b, int32_t x, int32_t y, CDObj* obj) {
  b->cx = x;
  b->cy = y;
  list_push_back(&b->list, &obj->node);
  w->cells_used++;
  if (w->cells_used >= (3 * w->n_buckets) / 4) _coldet_hashmap_resize(w);
}

// Wraps one coordinate of an object's position so its low edge lies in the
// base tile [0, count) of cells; returns the low edge's cell.
int32_t wrap_axis(CDWorld* w, CDObj* o, float* coord, int axis, int32_t count, float extent) {
  auto low = [&] {
    RectF r = bounds(o, {0.0f, 0.0f});
    return axis_cell(axis == 0 ? r.left : r.top, w->cell_size);
  };
  int32_t h = low();
  if (h >= 0 && h < count) return h;
  *coord -= static_cast<float>(floor_div(h, count)) * extent;
  h = low();
  // Rounding may leave the edge a hair outside the tile: nudge it in.
  for (int i = 0; i < 64 && (h < 0 || h >= count); i++) {
    if (h >= count) *coord -= extent;
    *coord = std::nextafter(*coord, std::numeric_limits<float>::infinity());
    h = low();
  }
  return std::clamp(h, 0, count - 1);
}

// Computes the object's home cell, wrapping its position into the base tile
// of a wrapping world, and its reach.
void obj_home(CDWorld* w, CDObj* o) {
  float cs = w->cell_size;
  int32_t hx, hy;
  RectF r = bounds(o, {0.0f, 0.0f});
  hx = w->wrap_x ? wrap_axis(w, o, &o->pos.x, 0, w->cols, w->width) : axis_cell(r.left, cs);
  hy = w->wrap_y ? wrap_axis(w, o, &o->pos.y, 1, w->rows, w->height) : axis_cell(r.top, cs);
  r = bounds(o, {0.0f, 0.0f});
  o->cell_x = hx;
  o->cell_y = hy;
  o->reach_x = std::max(axis_cell(r.right, cs) - hx, 0);
  o->reach_y = std::max(axis_cell(r.bottom, cs) - hy, 0);
  // Along a wrapping axis an object as long as the world reaches every
  // column (row) already: a longer reach would only widen every search
  // window around the world again and again.
  if (w->wrap_x) o->reach_x = std::min(o->reach_x, w->cols);
  if (w->wrap_y) o->reach_y = std::min(o->reach_y, w->rows);
  o->reach = std::max(o->reach_x, o->reach_y);
}

// Widens the world's largest reach and extent to cover a filed object.
void note_extent(CDWorld* w, const CDObj* o) {
  w->max_reach = std::max(w->max_reach, o->reach);
  float ew = o->type == cd_circle ? 2.0f * radius_of(o) : std::fabs(o->size.x);
  float eh = o->type == cd_circle ? ew : std::fabs(o->size.y);
  w->max_w = std::max(w->max_w, ew);
  w->max_h = std::max(w->max_h, eh);
}

void file(CDWorld* w, CDObj* o) {
  obj_home(w, o);
  note_extent(w, o);
  int32_t x = o->cell_x, y = o->cell_y;
  for (;;) {
    CDBucket* b0 = candidate(w->buckets, w->n_buckets, x, y, 0);
    CDBucket* b1 = candidate(w->buckets, w->n_buckets, x, y, 1);
    CDBucket* target = has_key(b1, x, y) ? b1 : b0;
    if (!live(target)) {
      claim(w, target, x, y, o);
      return;
    }
    if (has_key(target, x, y)) {
      list_push_back(&target->list, &o->node);
      return;
    }
    if (!live(b1) || (b1 != b0 && cell_move(w, b1, b0, 0))) {
      claim(w, b1, x, y, o);
      return;
    }
    _coldet_hashmap_resize(w);
  }
}

// Unlinks a filed object; cells_used drops when its bucket empties.
void unlink(CDWorld* w, CDObj* o) {
  if (o->node.prev == o->node.next) w->cells_used--;  // it was alone
  list_remove(&o->node);
}

CDObj* obj_of(ListHead* node) { return LIST_RECORD(node, CDObj, node); }

// Storage order: the order of the records' addresses.
bool before(const CDObj* a, const CDObj* b) {
  return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
}

// Calls visit(bucket, x, y, offset) for every live cell of the window
// [x0, x1] x [y0, y1] (unwrapped cell coordinates), each image of a stored
// cell once. A window larger than the table is served by walking the table.
template <typename Visit>
bool window_each(CDWorld* w, int32_t x0, int32_t y0, int32_t x1, int32_t y1, Visit&& visit) {
  if (x1 < x0 || y1 < y0 || w->cells_used == 0) return true;
  int64_t area = (static_cast<int64_t>(x1) - x0 + 1) * (static_cast<int64_t>(y1) - y0 + 1);
  if (area <= 2 * static_cast<int64_t>(w->n_buckets) + 16) {
    for (int32_t y = y0; y <= y1; y++)
      for (int32_t x = x0; x <= x1; x++) {
        Vec2 o;
        CDBucket* b = _coldet_hashmap_get(w, x, y, &o);
        if (b && !visit(b, x, y, o)) return false;
      }
    return true;
  }
  for (uint32_t i = 0; i < w->n_buckets; i++) {
    CDBucket* b = &w->buckets[i];
    if (!live(b)) continue;
    // The images of the stored key inside the window.
    int32_t kx = b->cx, ky = b->cy;
    int32_t ix0 = 0, ix1 = 0, iy0 = 0, iy1 = 0;
    if (w->wrap_x) {
      ix0 = -floor_div(kx - x0, w->cols);
      ix1 = floor_div(x1 - kx, w->cols);
    } else if (kx < x0 || kx > x1) {
      continue;
    }
    if (w->wrap_y) {
      iy0 = -floor_div(ky - y0, w->rows);
      iy1 = floor_div(y1 - ky, w->rows);
    } else if (ky < y0 || ky > y1) {
      continue;
    }
    for (int32_t iy = iy0; iy <= iy1; iy++)
      for (int32_t ix = ix0; ix <= ix1; ix++) {
        Vec2 o = {static_cast<float>(ix) * w->width, static_cast<float>(iy) * w->height};
        if (!visit(b, kx + ix * w->cols, ky + iy * w->rows, o)) return false;
      }
  }
  return true;
}

}  // namespace

uint32_t _coldet_hash(uint32_t x, uint32_t y, uint32_t seed) {
  auto mix = [](uint32_t a) { return a ^ ((a >> 16) | (a << 17)); };
  uint32_t a = x * 422378729u + 1178803047u;
  a = mix(a);
  a = a + y * 2002318489u;
  a = mix(a);
  a = a + seed * 615241643u;
  return mix(a);
}

void _pt_cell(const CDWorld* world, Vec2 p, int32_t* cx, int32_t* cy) {
  *cx = axis_cell(p.x, world->cell_size);
  *cy = axis_cell(p.y, world->cell_size);
}

CDBucket* _coldet_hashmap_get(const CDWorld* w, int32_t x, int32_t y, Vec2* offset) {
  *offset = {0.0f, 0.0f};
  if (w->wrap_x) {
    int32_t k = floor_div(x, w->cols);
    x -= k * w->cols;
    offset->x = static_cast<float>(k) * w->width;
  }
  if (w->wrap_y) {
    int32_t k = floor_div(y, w->rows);
    y -= k * w->rows;
    offset->y = static_cast<float>(k) * w->height;
  }
  CDBucket* b0 = candidate(w->buckets, w->n_buckets, x, y, 0);
  if (has_key(b0, x, y)) return live(b0) ? b0 : nullptr;
  CDBucket* b1 = candidate(w->buckets, w->n_buckets, x, y, 1);
  if (has_key(b1, x, y)) return live(b1) ? b1 : nullptr;
  return nullptr;
}

bool _coldet_overlap(const CDObj* a, const CDObj* b, Vec2 offset) {
  Vec2 bp = vec2_add(b->pos, offset);
  if (a->type == cd_circle && b->type == cd_circle) {
    float r = radius_of(a) + radius_of(b);
    return vec2_length_sq(vec2_sub(a->pos, bp)) <= r * r;
  }
  if (a->type == cd_circle) {
    RectF rb = bounds(b, offset);
    return rectf_circle_collision(&rb, &a->pos, radius_of(a));
  }
  RectF ra = bounds(a, {0.0f, 0.0f});
  if (b->type == cd_circle) return rectf_circle_collision(&ra, &bp, radius_of(b));
  RectF rb = bounds(b, offset);
  return rectf_rectf_collision(&ra, &rb);
}

CDWrapCheck coldet_wrap_cell_size(float cell_size, float width, float height, bool wrap_x,
                                  bool wrap_y, float* adjusted) {
  float cs = cell_size;
  auto adjust = [&](float extent) {
    float q = extent / cs;
    if (std::fabs(q - std::round(q)) <= 0.001f) return true;
    float whole = std::trunc(q);
    if (whole < 2.0f) return false;
    cs = extent / (whole - 1.0f);
    return true;
  };
  auto divides = [&](float extent) {
    float q = extent / cs;
    return std::fabs(q - std::round(q)) <= 0.001f;
  };
  CDWrapCheck check = CDWrapCheck::ok;
  if (wrap_x && !adjust(width))
    check = CDWrapCheck::short_x;
  else if (wrap_y && !adjust(height))
    check = CDWrapCheck::short_y;
  else if (wrap_x && !divides(width))
    check = CDWrapCheck::mismatch;
  *adjusted = cs;
  return check;
}

void coldet_init_ex(CDWorld* w, float cell_size, float width, float height, bool wrap_x,
                    bool wrap_y) {
  float cs = cell_size;
  if (!(cell_size > 0.0f) || !std::isfinite(cell_size))
    LOG_ERROR("coldet_init: the cell size must be positive, got %g", static_cast<double>(cs));
  if (coldet_wrap_cell_size(cell_size, width, height, wrap_x, wrap_y, &cs) != CDWrapCheck::ok)
    LOG_ERROR("coldet_init: a world of %g x %g cannot wrap with cells of %g",
              static_cast<double>(width), static_cast<double>(height),
              static_cast<double>(cell_size));
  *w = {};
  w->cell_size = cs;
  w->wrap_x = wrap_x;
  w->wrap_y = wrap_y;
  w->width = width;
  w->height = height;
  w->cols = wrap_x ? static_cast<int32_t>(std::lround(width / cs)) : 0;
  w->rows = wrap_y ? static_cast<int32_t>(std::lround(height / cs)) : 0;
  w->n_buckets = coldet_primes[0];
  w->buckets = new_table(w->n_buckets);
  mempool_init(&w->pool, sizeof(CDObj));
  list_init(&w->refile);
}

void coldet_init(CDWorld* world, float cell_size) {
  coldet_init_ex(world, cell_size, 0.0f, 0.0f, false, false);
}

void coldet_close(CDWorld* w) {
  mem_free(w->buckets);
  w->buckets = nullptr;
  w->n_buckets = 0;
  w->cells_used = 0;
  w->objects = 0;
  mempool_drain(&w->pool);
}

namespace {

CDObj* new_obj(CDWorld* w, Vec2 pos, Vec2 size, int32_t type, uint32_t mask, uint32_t userdata) {
  auto* o = static_cast<CDObj*>(mempool_alloc(&w->pool));
  *o = {};
  o->pos = pos;
  o->size = size;
  o->type = type;
  o->mask = mask;
  o->userdata = userdata;
  o->generation = handle_new_generation();
  file(w, o);
  w->objects++;
  return o;
}

}  // namespace

CDObj* coldet_new_circle(CDWorld* w, Vec2 centre, float radius, uint32_t mask, uint32_t userdata) {
  return new_obj(w, centre, {radius, 0.0f}, cd_circle, mask, userdata);
}

CDObj* coldet_new_aabb(CDWorld* w, RectF rect, uint32_t mask, uint32_t userdata) {
  Vec2 pos = {std::min(rect.left, rect.right), std::min(rect.top, rect.bottom)};
  Vec2 size = {std::fabs(rectf_width(&rect)), std::fabs(rectf_height(&rect))};
  return new_obj(w, pos, size, cd_aabb, mask, userdata);
}

void coldet_remove_obj(CDWorld* w, CDObj* o) {
  unlink(w, o);
  o->generation = handle_no_generation;
  mempool_free(&w->pool, o);
  w->objects--;
}

namespace {

// Along one axis of a window from lo to hi (unwrapped cells): the offset
// that carries stored cell `key` into it, false when no image of the key
// lies inside. Only for windows no longer than the world along a wrapping
// axis, which hold at most one image.
bool image_in_window(int32_t key, int32_t lo, int32_t hi, bool wraps, int32_t count,
                     float extent, float* offset) {
  *offset = 0.0f;
  if (!wraps) return lo <= key && key <= hi;
  int32_t k = -floor_div(key - lo, count);  // the first image at or past lo
  if (key + static_cast<int64_t>(k) * count > hi) return false;
  *offset = static_cast<float>(k) * extent;
  return true;
}

// Of an object's images along a wrapping axis, the offset of the one whose
// bounds' centre is nearest `centre` (the query's centre).
float nearest_image(float centre, float low, float high, float extent) {
  double k = std::nearbyint((static_cast<double>(centre) - (static_cast<double>(low) + high) / 2) /
                            extent);
  return static_cast<float>(k * extent);
}

// The window of cells whose objects may meet `area`: the cells the area
// covers, widened up and left to the cells where an object that reaches
// into it can be filed (under the cell of its top-left corner). That is at
// most the world's reach in cells; along an axis that does not wrap it is
// also bounded by the largest object extent, which for objects much smaller
// than a cell spares most queries a whole extra row and column. The margin
// covers the rounding of the hit tests.
void window_of(const CDWorld* w, RectF area, int32_t* x0, int32_t* y0, int32_t* x1,
               int32_t* y1) {
  float cs = w->cell_size;
  _pt_cell(w, {area.left, area.top}, x0, y0);
  _pt_cell(w, {area.right, area.bottom}, x1, y1);
  auto low = [&](float edge, float extent, int32_t cell, bool wraps) {
    int32_t by_reach = cell - w->max_reach;
    if (wraps) return by_reach;
    float margin = cs / 64.0f + std::fabs(edge) * 0x1p-20f;
    return std::max(by_reach, axis_cell(edge - extent - margin, cs));
  };
  *x0 = low(area.left, w->max_w, *x0, w->wrap_x);
  *y0 = low(area.top, w->max_h, *y0, w->wrap_y);
}

// The walk both area queries share: every object of `mask` filed in a cell
// of the window_of `area` is offered
// to hits(obj, offset, cell_flag), where cell_flag = cell_test(x, y) is
// worked out once per cell; fn sees the objects hits accepts, and returning
// false from it stops the walk. Returns the number accepted.
//
// A window longer than a wrapping world along an axis (a query larger than
// the world) would meet each stored cell several times there, and take time
// with the query's area. The walk then goes over the table once and offers
// each object once, at its image nearest `centre` along such an axis: every
// test of hits (circle or box against circle or box) is a distance or an
// overlap per axis that only shrinks as the image's centre nears the
// query's, so that image meets the query if any does.
template <typename CellTest, typename Hits>
uint32_t query_window(CDWorld* w, RectF area, Vec2 centre, uint32_t mask, CDQueryFn fn,
                      void* context, CellTest&& cell_test, Hits&& hits) {
  uint32_t count = 0;
  uint8_t was_busy = w->busy;  // a query may run inside a process callback
  w->busy = 1;
  int32_t x0, y0, x1, y1;
  window_of(w, area, &x0, &y0, &x1, &y1);
  bool span_x = w->wrap_x && static_cast<int64_t>(x1) - x0 + 1 > w->cols;
  bool span_y = w->wrap_y && static_cast<int64_t>(y1) - y0 + 1 > w->rows;
  auto offer = [&](CDObj* obj, Vec2 o, bool cell_flag) {
    if (!(obj->mask & mask) || !hits(obj, o, cell_flag)) return true;
    count++;
    return !fn || fn(context, obj);
  };
  if (!span_x && !span_y) {
    window_each(w, x0, y0, x1, y1, [&](CDBucket* b, int32_t x, int32_t y, Vec2 o) {
      bool cell_flag = cell_test(x, y);
      for (ListHead* n = b->list.next; n != &b->list; n = n->next)
        if (!offer(obj_of(n), o, cell_flag)) return false;
      return true;
    });
  } else {
    bool go_on = true;
    for (uint32_t i = 0; i < w->n_buckets && go_on; i++) {
      CDBucket* b = &w->buckets[i];
      if (!live(b)) continue;
      Vec2 cell_offset = {0.0f, 0.0f};
      if ((!span_x &&
           !image_in_window(b->cx, x0, x1, w->wrap_x, w->cols, w->width, &cell_offset.x)) ||
          (!span_y &&
           !image_in_window(b->cy, y0, y1, w->wrap_y, w->rows, w->height, &cell_offset.y)))
        continue;
      for (ListHead* n = b->list.next; n != &b->list && go_on; n = n->next) {
        CDObj* obj = obj_of(n);
        Vec2 o = cell_offset;
        RectF r = bounds(obj, {0.0f, 0.0f});
        if (span_x) o.x = nearest_image(centre.x, r.left, r.right, w->width);
        if (span_y) o.y = nearest_image(centre.y, r.top, r.bottom, w->height);
        go_on = offer(obj, o, false);
      }
    }
  }
  w->busy = was_busy;
  return count;
}

}  // namespace

uint32_t coldet_query_circle(CDWorld* w, Vec2 c, float radius, uint32_t mask, CDQueryFn fn,
                             void* context) {
  if (mask == 0) return 0;
  float r = std::fabs(radius), cs = w->cell_size;
  bool large = r - cs > 2.0f * cs;
  return query_window(
      w, {c.x - r, c.y - r, c.x + r, c.y + r}, c, mask, fn, context,
      // A box whose corner lies in a cell inside the circle overlaps it.
      [&](int32_t x, int32_t y) {
        if (!large) return false;
        RectF square = {x * cs, y * cs, (x + 1) * cs, (y + 1) * cs};
        return rectf_inside_circle(&square, &c, r);
      },
      [&](const CDObj* obj, Vec2 o, bool inside) {
        if (obj->type == cd_circle) {
          float rr = r + radius_of(obj);
          return vec2_length_sq(vec2_sub(c, vec2_add(obj->pos, o))) <= rr * rr;
        }
        RectF box = bounds(obj, o);
        return inside || rectf_circle_collision(&box, &c, r);
      });
}

uint32_t coldet_query_aabb(CDWorld* w, RectF q, uint32_t mask, CDQueryFn fn, void* context) {
  if (mask == 0) return 0;
  q = {std::min(q.left, q.right), std::min(q.top, q.bottom), std::max(q.left, q.right),
       std::max(q.top, q.bottom)};
  int32_t x0, y0, x1, y1;
  _pt_cell(w, {q.left, q.top}, &x0, &y0);
  _pt_cell(w, {q.right, q.bottom}, &x1, &y1);
  return query_window(
      w, q, rectf_center(&q), mask, fn, context,
      // A box whose corner lies in an interior cell overlaps the area.
      [&](int32_t x, int32_t y) { return x0 < x && x < x1 && y0 < y && y < y1; },
      [&](const CDObj* obj, Vec2 o, bool interior) {
        if (obj->type == cd_circle) {
          Vec2 centre = vec2_add(obj->pos, o);
          return rectf_circle_collision(&q, &centre, radius_of(obj));
        }
        RectF box = bounds(obj, o);
        return interior || rectf_rectf_collision(&q, &box);
      });
}

CDObj* coldet_cast_segment(CDWorld* w, Vec2 s, Vec2 e, uint32_t mask, Vec2* hit) {
  Vec2 d = vec2_sub(e, s);
  float len_sq = vec2_length_sq(d);
  // A segment with a point that is not finite, or too long for its squared
  // length to be (the ray tests normalise it), meets nothing.
  if (mask == 0 || !(len_sq > 0.0f) || !std::isfinite(len_sq) || w->cells_used == 0)
    return nullptr;
  float best = std::numeric_limits<float>::max();
  CDObj* best_obj = nullptr;
  Vec2 best_point = e;
  auto test = [&](CDBucket* b, int32_t, int32_t, Vec2 o) {
    for (ListHead* n = b->list.next; n != &b->list; n = n->next) {
      CDObj* obj = obj_of(n);
      if (!(obj->mask & mask)) continue;
      Vec2 p;
      if (obj->type == cd_circle) {
        Vec2 centre = vec2_add(obj->pos, o);
        p = circle_raycast(&centre, radius_of(obj), &s, &e);
      } else {
        RectF box = bounds(obj, o);
        p = rectf_raycast(&box, &s, &e);
      }
      if (p.x == e.x && p.y == e.y) continue;
      float dist = vec2_length_sq(vec2_sub(p, s));
      if (dist < best) {
        best = dist;
        best_obj = obj;
        best_point = p;
      }
    }
    return true;
  };
  float cs = w->cell_size;
  // One cell more than the largest reach, for points that rounding puts in
  // the neighbouring cell.
  int32_t k = w->max_reach + 1;
  int32_t cx, cy, ex, ey;
  _pt_cell(w, s, &cx, &cy);
  _pt_cell(w, e, &ex, &ey);
  int64_t steps = std::abs(static_cast<int64_t>(ex) - cx) + std::abs(static_cast<int64_t>(ey) - cy);
  if (!w->wrap_x && !w->wrap_y && (steps + 1) * (k + 1) > 2 * static_cast<int64_t>(w->n_buckets)) {
    // A segment across more cells than the table holds: test every object.
    window_each(w, std::numeric_limits<int32_t>::min() / 2, std::numeric_limits<int32_t>::min() / 2,
                std::numeric_limits<int32_t>::max() / 2, std::numeric_limits<int32_t>::max() / 2,
                test);
  } else {
    // Walk the cells the segment crosses (t runs from 0 at s to 1 at e); on
    // entering a cell, test the new column or row of the window of cells
    // whose objects can reach it. Stop once the best hit comes before the
    // point where the segment leaves the current cell.
    int step_x = d.x >= 0.0f ? 1 : -1, step_y = d.y >= 0.0f ? 1 : -1;
    constexpr float inf = std::numeric_limits<float>::infinity();
    float tdx = d.x != 0.0f ? cs / std::fabs(d.x) : inf;
    float tdy = d.y != 0.0f ? cs / std::fabs(d.y) : inf;
    float tx = d.x != 0.0f ? ((step_x > 0 ? cx + 1 : cx) * cs - s.x) / d.x : inf;
    float ty = d.y != 0.0f ? ((step_y > 0 ? cy + 1 : cy) * cs - s.y) / d.y : inf;
    window_each(w, cx - k, cy - k, cx, cy, test);
    // The walk ends in the end's cell after `steps` steps; t stops growing
    // on a segment long against a cell (a far end in a wrapping world), so
    // the count of cells bounds the walk too (with a step or two to spare
    // for a corner that rounding crosses the other way). Along a wrapping
    // axis, a segment parallel to it meets every image of an object at the
    // same place in its world-long stretch: past one stretch (and the
    // reach) there is nothing new to meet. Other segments in a wrapping
    // world stop after max_cast_cells.
    int64_t walk = steps + 2;
    if ((w->wrap_x && d.y == 0.0f) || (w->wrap_y && d.x == 0.0f))
      walk = std::min<int64_t>(walk, (d.y == 0.0f ? w->cols : w->rows) + 2 * k + 2);
    else if (w->wrap_x || w->wrap_y)
      walk = std::min<int64_t>(walk, max_cast_cells);
    for (int64_t left = walk; left > 0; left--) {
      float t_exit = std::min(tx, ty);
      if (best_obj && best <= t_exit * t_exit * len_sq) break;
      if (t_exit >= 1.0f) break;
      if (tx < ty) {
        cx += step_x;
        tx += tdx;
        int32_t col = step_x > 0 ? cx : cx - k;
        window_each(w, col, cy - k, col, cy, test);
      } else {
        cy += step_y;
        ty += tdy;
        int32_t row = step_y > 0 ? cy : cy - k;
        window_each(w, cx - k, row, cx, row, test);
      }
    }
  }
  if (best_obj) *hit = best_point;
  return best_obj;
}

bool coldet_process(CDWorld* w, CDPairFn fn, void* context) {
  w->stat_tests = 0;
  w->stat_refiled = 0;
  w->max_reach = 0;
  w->max_w = w->max_h = 0.0f;
  // Movement pass.
  for (uint32_t i = 0; i < w->n_buckets; i++) {
    CDBucket* b = &w->buckets[i];
    uint32_t count = 0;
    for (ListHead* n = b->list.next; n != &b->list;) {
      CDObj* o = obj_of(n);
      n = n->next;
      count++;
      if (o->dirty || o->offset.x != 0.0f || o->offset.y != 0.0f) {
        int32_t old_x = o->cell_x, old_y = o->cell_y;
        o->pos = vec2_add(o->pos, o->offset);
        o->offset = {0.0f, 0.0f};
        obj_home(w, o);
        if (o->dirty || o->cell_x != old_x || o->cell_y != old_y) {
          o->dirty = 0;
          unlink(w, o);
          list_push_back(&w->refile, &o->node);
          w->stat_refiled++;
          continue;
        }
      }
      note_extent(w, o);
    }
    w->stat_max_per_cell = std::max(w->stat_max_per_cell, count);
  }
  // Re-file pass.
  while (!list_empty(&w->refile)) file(w, obj_of(list_pop_front(&w->refile)));
  // Without a callback nobody hears of the pairs: a world that is only
  // queried skips their search.
  if (!fn) return true;
  // Pair pass: each object looks for partners filed within its own reach up
  // and left of its home cell, through the cells its extent covers. Of two
  // overlapping objects, the one with the larger reach is sure to find the
  // other, so it reports the pair; on equal reach both find it and the first
  // in storage order reports.
  uint8_t was_busy = w->busy;  // a query may run inside a process callback
  w->busy = 1;
  bool go_on = true;
  for (uint32_t i = 0; i < w->n_buckets && go_on; i++) {
    CDBucket* b = &w->buckets[i];
    for (ListHead* n = b->list.next; n != &b->list && go_on; n = n->next) {
      CDObj* t = obj_of(n);
      if (t->mask == 0) continue;
      go_on = window_each(w, t->cell_x - t->reach, t->cell_y - t->reach, t->cell_x + t->reach_x,
                          t->cell_y + t->reach_y, [&](CDBucket* cell, int32_t, int32_t, Vec2 o) {
                            for (ListHead* m = cell->list.next; m != &cell->list; m = m->next) {
                              CDObj* r = obj_of(m);
                              if (r == t || !(r->mask & t->mask)) continue;
                              if (r->reach > t->reach || (r->reach == t->reach && before(r, t)))
                                continue;
                              w->stat_tests++;
                              if (!_coldet_overlap(t, r, o)) continue;
                              if (!(before(t, r) ? fn(context, t, r) : fn(context, r, t)))
                                return false;
                            }
                            return true;
                          });
    }
  }
  w->busy = was_busy;
  return go_on;
}

void coldet_each(CDWorld* w, CDQueryFn fn, void* context) {
  for (uint32_t i = 0; i < w->n_buckets; i++) {
    CDBucket* b = &w->buckets[i];
    for (ListHead* n = b->list.next; n != &b->list;) {
      CDObj* o = obj_of(n);
      n = n->next;
      if (!fn(context, o)) return;
    }
  }
  for (ListHead* n = w->refile.next; n != &w->refile;) {
    CDObj* o = obj_of(n);
    n = n->next;
    if (!fn(context, o)) return;
  }
}

}  // namespace tarnix
