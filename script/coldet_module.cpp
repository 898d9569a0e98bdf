// The script tables coldet and cdobj: collision worlds, their objects,
// queries, casts and the per-frame process step with script callbacks.
//
// A world handle is a userdata block holding the world record itself; its
// environment is an anchor table holding the world, and every object handle
// shares that environment, so a world lives as long as any handle of its
// objects. An object handle holds the world, the record's address and the
// record's generation: it goes stale when the object is removed (the record's
// generation changes) or the world closed.
#include <cmath>
#include <cstdlib>

#include "binding.hpp"
#include "coldet/coldet.hpp"
#include "modules.hpp"
#include "values.hpp"

namespace tarnix {

namespace {

struct ZtWorld {
  CDWorld world;
  uint8_t open;
};

struct ObjHandle {
  ZtWorld* world;
  CDObj* obj;
  uint32_t generation;
};

Metatable world_mt;
Metatable obj_mt;

ZtWorld* check_world(lua_State* L, int arg) {
  auto* w = static_cast<ZtWorld*>(to_userdata(L, arg, world_mt, sizeof(ZtWorld)));
  if (!w) type_error(L, arg, "world handle");
  if (!w->open) invalid_handle_error(L, "world");
  return w;
}

ObjHandle* check_obj_handle(lua_State* L, int arg) {
  auto* h = static_cast<ObjHandle*>(to_userdata(L, arg, obj_mt, sizeof(ObjHandle)));
  if (!h) type_error(L, arg, "object handle");
  // The world is alive (the handle anchors it); while it is open, the record
  // stays in its pool, removed or not.
  if (!h->world->open || h->obj->generation != h->generation) invalid_handle_error(L, "object");
  return h;
}

CDObj* check_obj_of(lua_State* L, int arg, ZtWorld* w) {
  ObjHandle* h = check_obj_handle(L, arg);
  if (h->world != w) luaL_error(L, "object of another world passed to %s", function_name(L));
  return h->obj;
}

// Creating, removing and processing walk or change the world's cells, which
// a running query or process is walking.
void check_not_busy(lua_State* L, ZtWorld* w) {
  if (w->world.busy)
    luaL_error(L, "%s: the world cannot change while its callback runs", function_name(L));
}

void push_obj(lua_State* L, int world_index, CDObj* obj) {
  auto* h = static_cast<ObjHandle*>(lua_newuserdata(L, sizeof(ObjHandle)));
  h->world = static_cast<ZtWorld*>(lua_touserdata(L, world_index));
  h->obj = obj;
  h->generation = obj->generation;
  push_metatable(L, obj_mt);
  lua_setmetatable(L, -2);
  lua_getfenv(L, world_index);
  lua_setfenv(L, -2);
}

uint32_t read_mask(lua_State* L, int arg) {
  return static_cast<uint32_t>(check_int(L, arg, INT32_MIN, UINT32_MAX));
}

// A registry reference to the value at arg, 0 (none) for nil; references
// start at 1.
uint32_t make_ref(lua_State* L, int arg) {
  if (lua_isnil(L, arg)) return 0;
  lua_pushvalue(L, arg);
  return static_cast<uint32_t>(luaL_ref(L, LUA_REGISTRYINDEX));
}

void release_ref(lua_State* L, CDObj* obj) {
  if (obj->userdata != 0) luaL_unref(L, LUA_REGISTRYINDEX, static_cast<int>(obj->userdata));
  obj->userdata = 0;
}

[[noreturn]] void bad_args(lua_State* L) {
  luaL_error(L, "bad args to %s", function_name(L));
  std::abort();
}

// --- coldet ---

int l_init(lua_State* L) {
  lua_Number cell = check_number(L, 1);
  int n = lua_gettop(L);
  if (n != 1 && n != 3) bad_args(L);
  if (!(cell > 0) || !std::isfinite(static_cast<float>(cell)))
    arg_error(L, 1, lua_pushfstring(L, "positive cell size expected, got %f", cell));
  lua_Number width = 0, height = 0;
  if (n == 3) {
    width = check_number(L, 2);
    height = check_number(L, 3);
    for (int arg = 2; arg <= 3; arg++) {
      lua_Number v = arg == 2 ? width : height;
      if (!(v >= 0) || !std::isfinite(static_cast<float>(v)))
        arg_error(L, arg, lua_pushfstring(L, "non-negative number expected, got %f", v));
      if (v / cell > 268435456.0)
        luaL_error(L, "coldet.init: a wrapped extent of %f holds more than 2^28 cells of %f", v,
                   cell);
    }
  }
  float cs = static_cast<float>(cell), w = static_cast<float>(width),
        h = static_cast<float>(height);
  bool wrap_x = w != 0.0f, wrap_y = h != 0.0f;
  float adjusted;
  CDWrapCheck check = coldet_wrap_cell_size(cs, w, h, wrap_x, wrap_y, &adjusted);
  if (check == CDWrapCheck::short_x || check == CDWrapCheck::short_y) {
    bool x = check == CDWrapCheck::short_x;
    luaL_error(L,
               "coldet.init: a wrapped %s of %f is shorter than two cells of %f and not a whole "
               "number of cells",
               x ? "width" : "height", x ? width : height, static_cast<lua_Number>(adjusted));
  }
  if (check == CDWrapCheck::mismatch)
    luaL_error(L, "coldet.init: width %f and height %f cannot both wrap with cells of %f", width,
               height, cell);
  auto* zw = static_cast<ZtWorld*>(lua_newuserdata(L, sizeof(ZtWorld)));
  zw->open = 0;
  push_metatable(L, world_mt);
  lua_setmetatable(L, -2);
  lua_createtable(L, 1, 0);  // the anchor
  lua_pushvalue(L, -2);
  lua_rawseti(L, -2, 1);
  lua_setfenv(L, -2);
  coldet_init_ex(&zw->world, cs, w, h, wrap_x, wrap_y);
  zw->open = 1;
  return 1;
}

// Releases the objects' script references and the world's grid and pools.
void close_world(lua_State* L, ZtWorld* w) {
  coldet_each(
      &w->world,
      [](void* context, CDObj* obj) {
        release_ref(static_cast<lua_State*>(context), obj);
        return true;
      },
      L);
  coldet_close(&w->world);
  w->open = 0;
}

int l_close(lua_State* L) {
  check_arg_count(L, 1);
  ZtWorld* w = check_world(L, 1);
  check_not_busy(L, w);
  close_world(L, w);
  return 0;
}

// A world the script dropped without coldet.close is closed when collected.
// No object handle outlives it (each anchors its world), and a running query
// or process holds it on the stack, so it is never busy here. A userdata
// that a script dressed in the world's metatable is no world.
int world_gc(lua_State* L) {
  auto* w = static_cast<ZtWorld*>(to_userdata(L, 1, world_mt, sizeof(ZtWorld)));
  if (w && w->open) close_world(L, w);
  return 0;
}

int l_new_circle(lua_State* L) {
  int n = lua_gettop(L);
  if (n < 3 || n > 5) bad_args(L);
  ZtWorld* w = check_world(L, 1);
  Vec2 centre;
  if (!_check_vec2(L, 2, &centre)) bad_args(L);
  float radius = static_cast<float>(check_number(L, 3));
  uint32_t mask = n >= 4 ? read_mask(L, 4) : ~0u;
  check_not_busy(L, w);
  uint32_t ref = n == 5 ? make_ref(L, 5) : 0;
  push_obj(L, 1, coldet_new_circle(&w->world, centre, radius, mask, ref));
  return 1;
}

int l_new_aabb(lua_State* L) {
  int n = lua_gettop(L);
  if (n < 2 || n > 4) bad_args(L);
  ZtWorld* w = check_world(L, 1);
  RectF rect;
  if (!_check_rect(L, 2, &rect)) bad_args(L);
  uint32_t mask = n >= 3 ? read_mask(L, 3) : ~0u;
  check_not_busy(L, w);
  uint32_t ref = n == 4 ? make_ref(L, 4) : 0;
  push_obj(L, 1, coldet_new_aabb(&w->world, rect, mask, ref));
  return 1;
}

int l_remove(lua_State* L) {
  check_arg_count(L, 2);
  ZtWorld* w = check_world(L, 1);
  CDObj* obj = check_obj_of(L, 2, w);
  check_not_busy(L, w);
  release_ref(L, obj);
  coldet_remove_obj(&w->world, obj);
  return 0;
}

// A script callback run for each object or pair found. It runs protected:
// an error stops the world operation, which then returns normally, and is
// raised again once the world is consistent.
struct Callback {
  lua_State* L;
  int function;  // stack index of the script function, 0 for none
  bool failed;
};

bool query_callback(void* context, CDObj* obj) {
  auto* cb = static_cast<Callback*>(context);
  lua_State* L = cb->L;
  lua_pushvalue(L, cb->function);
  push_obj(L, 1, obj);
  if (lua_pcall(L, 1, 0, 0) != 0) {
    cb->failed = true;
    return false;
  }
  return true;
}

bool pair_callback(void* context, CDObj* a, CDObj* b) {
  auto* cb = static_cast<Callback*>(context);
  lua_State* L = cb->L;
  lua_pushvalue(L, cb->function);
  push_obj(L, 1, a);
  push_obj(L, 1, b);
  if (lua_pcall(L, 2, 0, 0) != 0) {
    cb->failed = true;
    return false;
  }
  return true;
}

// Raises the error a callback left on the stack.
void finish(lua_State* L, const Callback& cb) {
  if (cb.failed) lua_error(L);
}

int l_query_circle(lua_State* L) {
  int n = lua_gettop(L);
  if (n < 3 || n > 5) bad_args(L);
  ZtWorld* w = check_world(L, 1);
  Vec2 centre;
  if (!_check_vec2(L, 2, &centre)) bad_args(L);
  float radius = static_cast<float>(check_number(L, 3));
  uint32_t mask = n > 3 && lua_type(L, 4) == LUA_TNUMBER ? read_mask(L, 4) : ~0u;
  Callback cb = {L, n >= 4 ? n : 0, false};
  uint32_t count = coldet_query_circle(&w->world, centre, radius, mask,
                                       cb.function ? query_callback : nullptr, &cb);
  finish(L, cb);
  lua_pushinteger(L, count);
  return 1;
}

int l_query_aabb(lua_State* L) {
  int n = lua_gettop(L);
  if (n < 2 || n > 4) bad_args(L);
  ZtWorld* w = check_world(L, 1);
  RectF rect;
  if (!_check_rect(L, 2, &rect)) bad_args(L);
  uint32_t mask = n > 2 && lua_type(L, 3) == LUA_TNUMBER ? read_mask(L, 3) : ~0u;
  Callback cb = {L, n >= 3 ? n : 0, false};
  uint32_t count =
      coldet_query_aabb(&w->world, rect, mask, cb.function ? query_callback : nullptr, &cb);
  finish(L, cb);
  lua_pushinteger(L, count);
  return 1;
}

int l_cast_segment(lua_State* L) {
  int n = lua_gettop(L);
  if (n < 3 || n > 4) bad_args(L);
  ZtWorld* w = check_world(L, 1);
  Vec2 from, to;
  if (!_check_vec2(L, 2, &from) || !_check_vec2(L, 3, &to)) bad_args(L);
  // Points that floats cannot hold (infinite, NaN, too far), or a segment
  // too long for its squared length to be finite.
  if (!std::isfinite(vec2_length_sq(vec2_sub(to, from))))
    bad_value_error(L, "segment");
  uint32_t mask = n == 4 ? read_mask(L, 4) : ~0u;
  Vec2 hit = to;
  CDObj* obj = coldet_cast_segment(&w->world, from, to, mask, &hit);
  _new_vec2(L, hit.x, hit.y);
  if (!obj) return 1;
  push_obj(L, 1, obj);
  return 2;
}

int l_process(lua_State* L) {
  int n = lua_gettop(L);
  if (n < 1 || n > 2) bad_args(L);
  ZtWorld* w = check_world(L, 1);
  check_not_busy(L, w);
  Callback cb = {L, n == 2 && !lua_isnil(L, 2) ? 2 : 0, false};
  coldet_process(&w->world, cb.function ? pair_callback : nullptr, &cb);
  finish(L, cb);
  return 0;
}

const luaL_Reg coldet_fun[] = {
    {"init", l_init},
    {"close", l_close},
    {"new_circle", l_new_circle},
    {"new_aabb", l_new_aabb},
    {"remove", l_remove},
    {"query_circle", l_query_circle},
    {"query_aabb", l_query_aabb},
    {"cast_segment", l_cast_segment},
    {"process", l_process},
    {nullptr, nullptr},
};

// --- cdobj ---

struct Obj {
  CDObj* obj;
  static Obj read(lua_State* L, int arg) { return {check_obj_handle(L, arg)->obj}; }
  CDObj* operator->() const { return obj; }
};

// Any value: the binding reads it from the stack itself.
struct Value {
  static Value read(lua_State*, int) { return {}; }
};

struct Mask {
  uint32_t bits;
  static Mask read(lua_State* L, int arg) { return {read_mask(L, arg)}; }
};

// A vector argument whose absence or wrong shape raises the function's own
// fixed message.
template <bool offset>
int set_vector(lua_State* L) {
  check_arg_count(L, 2);
  CDObj* obj = Obj::read(L, 1).obj;
  Vec2 v;
  if (!_check_vec2(L, 2, &v)) luaL_error(L, "bad second arg to %s", function_name(L));
  if (offset) {
    obj->offset = v;
  } else {
    obj->pos = v;
    obj->dirty = 1;
  }
  return 0;
}

int l_set_size(lua_State* L) {
  int n = lua_gettop(L);
  if (n != 2 && n != 3) bad_args(L);
  CDObj* obj = Obj::read(L, 1).obj;
  float x = static_cast<float>(check_number(L, 2));
  if (n == 3) obj->size.y = static_cast<float>(check_number(L, 3));
  obj->size.x = x;
  obj->dirty = 1;
  return 0;
}

const luaL_Reg cdobj_fun[] = {
    {"is_circle", bind<[](Obj o) { return o->type == cd_circle; }>},
    {"is_aabb", bind<[](Obj o) { return o->type == cd_aabb; }>},
    {"pos", bind<[](Obj o) { return o->pos; }>},
    {"set_pos", set_vector<false>},
    {"move", set_vector<true>},
    {"size", bind<[](lua_State* L, Obj o) {
       lua_pushnumber(L, o->size.x);
       if (o->type == cd_circle) return Pushed{1};
       lua_pushnumber(L, o->size.y);
       return Pushed{2};
     }>},
    {"set_size", l_set_size},
    {"rect", bind<[](Obj o) {
       if (o->type == cd_aabb)
         return RectF{o->pos.x, o->pos.y, o->pos.x + o->size.x, o->pos.y + o->size.y};
       float r = std::fabs(o->size.x);
       return RectF{o->pos.x - r, o->pos.y - r, o->pos.x + r, o->pos.y + r};
     }>},
    {"userdata", bind<[](lua_State* L, Obj o) {
       if (o->userdata == 0)
         lua_pushnil(L);
       else
         lua_rawgeti(L, LUA_REGISTRYINDEX, static_cast<int>(o->userdata));
       return Pushed{1};
     }>},
    {"set_userdata", bind<[](lua_State* L, Obj o, Value) {
       release_ref(L, o.obj);
       o->userdata = make_ref(L, 2);
     }>},
    {"mask", bind<[](Obj o) { return static_cast<int32_t>(o->mask); }>},
    {"set_mask", bind<[](Obj o, Mask m) { o->mask = m.bits; }>},
    {nullptr, nullptr},
};

}  // namespace

void zelto_open_coldet(lua_State* L) {
  world_mt = new_metatable(L, "_CDWorld.mt");
  lua_pushcfunction(L, world_gc);
  lua_setfield(L, -2, "__gc");
  lua_pop(L, 1);
  register_module(L, "coldet", coldet_fun);
  obj_mt = new_metatable(L, "_CDObj.mt");
  lua_pop(L, 1);
  register_module(L, "cdobj", cdobj_fun);
}

}  // namespace tarnix
