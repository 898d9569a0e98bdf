// The script table sprsheet: the sprite sheet's description, lookups by name
// or handle, and drawing sprites and animation frames.
#include "binding.hpp"
#include "platform/video.hpp"
#include "content/sprsheet.hpp"
#include "modules.hpp"
#include "system.hpp"
#include "values.hpp"

namespace tarnix {

namespace {

constexpr Color white = 0xFFFFFFFFu;

// Handles are entry indices of the open sheet: every sprsheet.init takes a
// new generation, so handles of an earlier sheet (or forged numbers) are stale.
struct SprHandleKind {
  static constexpr const char* metatable = "_SprHandle.mt";
  static constexpr const char* what = "sprite";
  static inline Metatable mt;
  static bool valid(Handle h) { return sprsheet_is_valid(h); }
};

void require_sheet(lua_State* L) {
  if (!sprsheet_is_open()) luaL_error(L, "sprsheet not initialized");
}

template <auto f>
constexpr lua_CFunction with_sheet = bind<f, require_sheet>;

// A sprite argument: a name (a string, or a number in its string form) or a
// sprite handle.
struct Spr {
  const char* name;  // null for a handle
  SprHandle handle;
  static Spr read(lua_State* L, int arg) {
    if (lua_type(L, arg) == LUA_TSTRING || lua_type(L, arg) == LUA_TNUMBER)
      return {lua_tostring(L, arg), {}};
    const Handle* h = to_handle<SprHandleKind>(L, arg);
    if (!h) type_error(L, arg, "string or sprite handle");
    if (!sprsheet_is_valid(*h)) invalid_handle_error(L, SprHandleKind::what);
    return {nullptr, *h};
  }
};

// A frame number: an integer that fits 32 bits unsigned.
struct Frame {
  uint32_t index;
  static Frame read(lua_State* L, int arg) {
    return {static_cast<uint32_t>(check_int(L, arg, 0, 4294967295))};
  }
};

// The texture and rectangle results of get and get_anim.
struct TexRect {
  TexHandle tex;
  RectF rect;
  int push(lua_State* L) const {
    _new_texhandle(L, tex);
    _push_rect(L, rect);
    return 2;
  }
};

// Reads the destination and the optional colour at dest_arg, dest_arg + 1 of
// draw and draw_anim; false when one of them does not fit.
bool read_dest_colour(lua_State* L, int dest_arg, RectF* dest, Color* col) {
  *col = white;
  if (!_get_dest(L, dest_arg, dest)) return false;
  return lua_gettop(L) == dest_arg || _check_color(L, dest_arg + 1, col);
}

int l_draw(lua_State* L) {
  constexpr const char* bad = "bad arguments to sprsheet.draw";
  require_sheet(L);
  uint32_t flip;
  if (!_take_flip(L, &flip)) return luaL_error(L, bad);
  int n = lua_gettop(L);
  if (n < 3 || n > 4) return luaL_error(L, bad);
  Spr spr = Spr::read(L, 1);
  uint32_t layer = check_layer(L, 2);
  RectF dest;
  Color col;
  if (!read_dest_colour(L, 3, &dest, &col)) return luaL_error(L, bad);
  video_set_flip(flip);
  if (spr.name) spr_draw(spr.name, layer, dest, col);
  else spr_draw_h(spr.handle, layer, dest, col);
  video_set_flip(0);
  return 0;
}

int l_draw_anim(lua_State* L) {
  constexpr const char* bad = "bad arguments to sprsheet.draw_anim";
  require_sheet(L);
  uint32_t flip;
  if (!_take_flip(L, &flip)) return luaL_error(L, bad);
  int n = lua_gettop(L);
  if (n < 4 || n > 5) return luaL_error(L, bad);
  Spr spr = Spr::read(L, 1);
  uint32_t frame = Frame::read(L, 2).index;
  uint32_t layer = check_layer(L, 3);
  RectF dest;
  Color col;
  if (!read_dest_colour(L, 4, &dest, &col)) return luaL_error(L, bad);
  video_set_flip(flip);
  if (spr.name) spr_draw_anim(spr.name, frame, layer, dest, col);
  else spr_draw_anim_h(spr.handle, frame, layer, dest, col);
  video_set_flip(0);
  return 0;
}

// The optional rotation, scale and colour from argument k on, decided by the
// argument count; false when the arguments fit no form.
bool read_cntr_options(lua_State* L, int k, float* rot, float* scale, Color* col) {
  *rot = 0.0f;
  *scale = 1.0f;
  *col = white;
  int n = lua_gettop(L);
  auto number = [L](int i) { return static_cast<float>(lua_tonumber(L, i)); };
  if (n == k) {
    if (lua_isnumber(L, k)) *rot = number(k);
    else return _check_color(L, k, col);
  } else if (n == k + 1) {
    *rot = number(k);  // 0 when it is not a number
    if (lua_isnumber(L, k + 1)) *scale = number(k + 1);
    else return _check_color(L, k + 1, col);
  } else if (n == k + 2) {
    if (!lua_isnumber(L, k) || !lua_isnumber(L, k + 1)) return false;
    *rot = number(k);
    *scale = number(k + 1);
    return _check_color(L, k + 2, col);
  }
  return true;
}

int l_draw_centered(lua_State* L) {
  constexpr const char* bad = "bad arguments to sprsheet.draw_centered";
  require_sheet(L);
  uint32_t flip;
  if (!_take_flip(L, &flip)) return luaL_error(L, bad);
  int n = lua_gettop(L);
  if (n < 3 || n > 6) return luaL_error(L, bad);
  Spr spr = Spr::read(L, 1);
  uint32_t layer = check_layer(L, 2);
  Vec2 centre;
  float rot, scale;
  Color col;
  if (!_check_vec2(L, 3, &centre) || !read_cntr_options(L, 4, &rot, &scale, &col))
    return luaL_error(L, bad);
  video_set_flip(flip);
  if (spr.name) spr_draw_cntr(spr.name, layer, centre, rot, scale, col);
  else spr_draw_cntr_h(spr.handle, layer, centre, rot, scale, col);
  video_set_flip(0);
  return 0;
}

int l_draw_anim_centered(lua_State* L) {
  constexpr const char* bad = "bad arguments to sprsheet.draw_anim_centered";
  require_sheet(L);
  uint32_t flip;
  if (!_take_flip(L, &flip)) return luaL_error(L, bad);
  int n = lua_gettop(L);
  if (n < 4 || n > 7) return luaL_error(L, bad);
  Spr spr = Spr::read(L, 1);
  uint32_t frame = Frame::read(L, 2).index;
  uint32_t layer = check_layer(L, 3);
  Vec2 centre;
  float rot, scale;
  Color col;
  if (!_check_vec2(L, 4, &centre) || !read_cntr_options(L, 5, &rot, &scale, &col))
    return luaL_error(L, bad);
  video_set_flip(flip);
  if (spr.name) spr_draw_anim_cntr(spr.name, frame, layer, centre, rot, scale, col);
  else spr_draw_anim_cntr_h(spr.handle, frame, layer, centre, rot, scale, col);
  video_set_flip(0);
  return 0;
}

const luaL_Reg sprsheet_fun[] = {
    {"init", bind<[](const char* path) { sprsheet_init(path); }>},
    {"close", with_sheet<sprsheet_close>},
    {"get_handle", with_sheet<[](const char* name) {
       return HandleArg<SprHandleKind>{sprsheet_get_handle(name)};
     }>},
    {"get", with_sheet<[](Spr spr) {
       TexRect r;
       if (spr.name) sprsheet_get(spr.name, &r.tex, &r.rect);
       else sprsheet_get_h(spr.handle, &r.tex, &r.rect);
       return r;
     }>},
    {"get_anim", with_sheet<[](Spr spr, Frame frame) {
       TexRect r;
       if (spr.name) sprsheet_get_anim(spr.name, frame.index, &r.tex, &r.rect);
       else sprsheet_get_anim_h(spr.handle, frame.index, &r.tex, &r.rect);
       return r;
     }>},
    {"anim_frames", with_sheet<[](Spr spr) {
       return spr.name ? sprsheet_get_anim_frames(spr.name)
                       : sprsheet_get_anim_frames_h(spr.handle);
     }>},
    {"draw", l_draw},
    {"draw_anim", l_draw_anim},
    {"draw_centered", l_draw_centered},
    {"draw_anim_centered", l_draw_anim_centered},
    {nullptr, nullptr}};

}  // namespace

void zelto_open_sprsheet(lua_State* L) {
  register_handle_kind<SprHandleKind>(L);
  register_module(L, "sprsheet", sprsheet_fun);
}

}  // namespace tarnix
