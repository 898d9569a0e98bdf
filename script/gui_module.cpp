// The script table gui: immediate-mode widgets, their stored state, styles
// as tables, and the stateless drawing that menus animate with.
#include <cstdlib>

#include "binding.hpp"
#include "core/handle.hpp"
#include "gui/gui.hpp"
#include "modules.hpp"
#include "system.hpp"
#include "values.hpp"

namespace tarnix {

namespace {

// The texture and font of the installed style as the script gave them, so a
// widget call after either was freed raises instead of drawing with a stale
// handle; not installed before gui.init and after gui.close.
bool installed = false;
Handle style_texture;
Handle style_font;

void require_gui(lua_State* L) {
  if (!installed) luaL_error(L, "gui not initialized");
  if (!tex_is_valid(style_texture)) invalid_handle_error(L, "texture");
  if (!font_is_valid(style_font)) invalid_handle_error(L, "font");
}

// The style fields holding rectangles, in the order gui.init reads them.
struct RectField {
  const char* name;
  RectF GuiDesc::*member;
};
constexpr RectField rect_fields[] = {
    {"src_button_down", &GuiDesc::src_button_down},
    {"src_button_up", &GuiDesc::src_button_up},
    {"src_switch_on_up", &GuiDesc::src_switch_on_up},
    {"src_switch_on_down", &GuiDesc::src_switch_on_down},
    {"src_switch_off_up", &GuiDesc::src_switch_off_up},
    {"src_switch_off_down", &GuiDesc::src_switch_off_down},
    {"src_slider", &GuiDesc::src_slider},
    {"src_slider_knob_up", &GuiDesc::src_slider_knob_up},
    {"src_slider_knob_down", &GuiDesc::src_slider_knob_down},
};

constexpr const char* layer_fields[] = {"first_layer", "second_layer", "text_layer"};
constexpr uint32_t GuiDesc::*layer_members[] = {&GuiDesc::first_layer, &GuiDesc::second_layer,
                                                &GuiDesc::text_layer};

[[noreturn]] void bad_guidesc(lua_State* L) { bad_value_error(L, "guidesc"); }

// Pushes field `name` of the style table (argument 1). A missing field is
// read like any other wrong value: a handle or a layer then raises the
// bad-argument error naming the field, a colour or a rectangle "bad guidesc".
void push_field(lua_State* L, const char* name) { lua_getfield(L, 1, name); }

// A handle in field `name`: "WHAT handle expected in field 'NAME', got T"
// for another value, "invalid WHAT handle passed to gui.init" when stale.
template <typename Kind>
Handle read_handle_field(lua_State* L, const char* name) {
  push_field(L, name);
  const Handle* h = to_handle<Kind>(L, -1);
  if (!h)
    arg_error(L, 1, lua_pushfstring(L, "%s handle expected in field '%s', got %s", Kind::what,
                                    name, luaL_typename(L, -1)));
  if (!Kind::valid(*h)) invalid_handle_error(L, Kind::what);
  Handle out = *h;
  lua_pop(L, 1);
  return out;
}

// gui.init(style): the whole table is read before the engine sees it.
int l_init(lua_State* L) {
  check_arg_count(L, 1);
  if (!lua_istable(L, 1)) bad_guidesc(L);
  GuiDesc desc;
  Handle texture = read_handle_field<TexHandleKind>(L, "texture");
  Handle font = read_handle_field<FontHandleKind>(L, "font");
  desc.texture = texture;
  desc.font = font;
  push_field(L, "text_color");
  if (!_check_color(L, -1, &desc.text_color)) bad_guidesc(L);
  lua_pop(L, 1);
  for (size_t i = 0; i < 3; i++) {
    push_field(L, layer_fields[i]);
    if (!_get_layer(L, -1, &(desc.*layer_members[i])))
      arg_error(L, 1, lua_pushfstring(L, "integer 0-15 expected in field '%s', got %s",
                                      layer_fields[i], luaL_typename(L, -1)));
    lua_pop(L, 1);
  }
  for (const RectField& field : rect_fields) {
    push_field(L, field.name);
    if (!_check_rect(L, -1, &(desc.*field.member))) bad_guidesc(L);
    lua_pop(L, 1);
  }
  gui_init(&desc);
  installed = true;
  style_texture = texture;
  style_font = font;
  return 0;
}

// gui.default_style(prefix): loads the default look and returns its table.
int l_default_style(lua_State* L) {
  check_arg_count(L, 1);
  size_t length;
  const char* prefix = check_string(L, 1, &length);
  if (length > gui_max_prefix)
    luaL_error(L, "prefix too long passed to %s (%d characters, at most %d)", function_name(L),
               static_cast<int>(length), static_cast<int>(gui_max_prefix));
  _require_video(L);
  GuiDesc desc = gui_default_style(prefix);
  lua_createtable(L, 0, 15);
  _new_texhandle(L, desc.texture);
  lua_setfield(L, -2, "texture");
  _new_fonthandle(L, desc.font);
  lua_setfield(L, -2, "font");
  _new_rgba(L, 1, 1, 1, 1);
  lua_setfield(L, -2, "text_color");
  for (size_t i = 0; i < 3; i++) {
    lua_pushnumber(L, desc.*layer_members[i]);
    lua_setfield(L, -2, layer_fields[i]);
  }
  for (const RectField& field : rect_fields) {
    _push_rect(L, desc.*field.member);
    lua_setfield(L, -2, field.name);
  }
  return 1;
}

int l_close(lua_State* L) {
  check_arg_count(L, 0);
  gui_close();
  installed = false;
  return 0;
}

// A widget position: any table with numbers x and y, else "bad pos".
struct Pos {
  Vec2 p;
  static Pos read(lua_State* L, int arg) {
    Pos out;
    if (!_check_vec2(L, arg, &out.p)) bad_value_error(L, "pos");
    return out;
  }
};

// A tint: an rgba table, else "bad colour".
Color read_colour(lua_State* L, int arg) {
  Color c;
  if (!_check_color(L, arg, &c)) bad_value_error(L, "colour");
  return c;
}

// The leading arguments of the stateless functions: centre, scale, and the
// optional tint at `tint_arg` (white without it).
struct Placement {
  Vec2 centre;
  float scale;
  Color tint;
};
Placement read_placement(lua_State* L, int tint_arg) {
  check_arg_count(L, tint_arg - 1, tint_arg);
  Placement out;
  out.centre = Pos::read(L, 1).p;
  out.scale = static_cast<float>(check_number(L, 2));
  out.tint = lua_gettop(L) == tint_arg ? read_colour(L, tint_arg) : 0xFFFFFFFFu;
  return out;
}

int l_draw_label(lua_State* L) {
  require_gui(L);
  Placement at = read_placement(L, 4);
  const char* text = check_string(L, 3);
  gui_draw_label(&at.centre, at.scale, text, at.tint);
  return 0;
}

int l_draw_button(lua_State* L) {
  require_gui(L);
  Placement at = read_placement(L, 5);
  const char* text = check_string(L, 3);
  gui_draw_button(&at.centre, at.scale, text, lua_toboolean(L, 4), at.tint);
  return 0;
}

int l_draw_switch(lua_State* L) {
  require_gui(L);
  Placement at = read_placement(L, 5);
  const char* text = check_string(L, 3);
  gui_draw_switch(&at.centre, at.scale, text, lua_toboolean(L, 4), at.tint);
  return 0;
}

int l_draw_slider(lua_State* L) {
  require_gui(L);
  Placement at = read_placement(L, 4);
  auto value = static_cast<float>(check_number(L, 3));
  gui_draw_slider(&at.centre, at.scale, value, at.tint);
  return 0;
}

template <auto f>
constexpr lua_CFunction with_gui = bind<f, require_gui>;

const luaL_Reg gui_fun[] = {
    {"default_style", l_default_style},
    {"init", l_init},
    {"close", l_close},
    {"label", with_gui<[](Pos pos, const char* text) { gui_label(&pos.p, text); }>},
    {"button", with_gui<[](Pos pos, const char* text) { return gui_button(&pos.p, text); }>},
    {"switch", with_gui<[](Pos pos, const char* text) { return gui_switch(&pos.p, text); }>},
    {"slider", with_gui<[](Pos pos) { return gui_slider(&pos.p); }>},
    {"switch_state", with_gui<[](Pos pos) { return gui_getstate_switch(&pos.p); }>},
    {"switch_set_state",
     with_gui<[](Pos pos, bool state) { gui_setstate_switch(&pos.p, state); }>},
    {"slider_state", with_gui<[](Pos pos) { return gui_getstate_slider(&pos.p); }>},
    {"slider_set_state",
     with_gui<[](Pos pos, lua_Number value) {
       gui_setstate_slider(&pos.p, static_cast<float>(value));
     }>},
    {"draw_label", l_draw_label},
    {"draw_button", l_draw_button},
    {"draw_switch", l_draw_switch},
    {"draw_slider", l_draw_slider},
    {nullptr, nullptr}};

}  // namespace

void _open_gui(lua_State* L) {
  installed = false;  // a new Lua state has not called gui.init
  register_module(L, "gui", gui_fun);
}

}  // namespace tarnix
