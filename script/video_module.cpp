// The script table video: the window, presenting frames and the drawing
// functions with their several argument forms.
#include <cmath>
#include <cstring>

#include "binding.hpp"
#include "core/vfs.hpp"
#include "content/font.hpp"
#include "content/gfx.hpp"
#include "core/pool.hpp"
#include "modules.hpp"
#include "platform/input.hpp"
#include "platform/video.hpp"
#include "platform/window.hpp"
#include "system.hpp"
#include "values.hpp"

namespace tarnix {

namespace {

// Colours pack r in the low byte and a in the high byte, as _check_color builds them, so white is
// every channel at 255.
constexpr Color white = 0xFFFFFFFFu;
// Alpha 255 in the top byte with r, g and b at zero: opaque black.
constexpr Color black = 0xFF000000u;  // the default colour of text

// Set by video.init, init_ex and init_exr, and cleared by video.close and _open_video;
// require_closed refuses another init while it is true.
bool video_initialized = false;

void require_closed(lua_State* L) {
  if (video_initialized) luaL_error(L, "video already initialized");
}

// A window or virtual size: 1-16384 pixels, fractions truncated toward zero.
struct Size {
  uint32_t pixels;
  // check_int bounds the value to 1-16384 before the cast, so the uint32_t never wraps.
  static Size read(lua_State* L, int arg) {
    return {static_cast<uint32_t>(check_int(L, arg, 1, 16384))};
  }
  // Converts implicitly, so a Size passes straight into video_init and the other uint32_t
  // parameters.
  operator uint32_t() const { return pixels; }
};

// The two results of video.native_resolution.
struct Resolution {
  uint32_t width, height;
  // Returns 2, the number of values it pushed: the width, then the height.
  int push(lua_State* L) const {
    lua_pushinteger(L, width);
    lua_pushinteger(L, height);
    return 2;
  }
};

// The size and full-screen state of video.window.
struct WindowState {
  uint32_t width, height;
  bool fullscreen;
  // Pushes the width, the height and the full-screen flag in that order, and returns 3.
  int push(lua_State* L) const {
    lua_pushinteger(L, width);
    lua_pushinteger(L, height);
    lua_pushboolean(L, fullscreen);
    return 3;
  }
};

struct ScaleModeName {
  const char* name;
  ScaleMode mode;
};
// One table serves both ways: ScaleModeArg maps a name to its mode, and scale_mode_name maps the
// current mode back to its name.
constexpr ScaleModeName scale_modes[] = {{"stretch", ScaleMode::stretch},
                                         {"letterbox", ScaleMode::letterbox},
                                         {"pixel_perfect", ScaleMode::pixel_perfect}};

// A scale mode by name; "bad scale mode 'X' (stretch, letterbox or
// pixel_perfect)" for another string.
struct ScaleModeArg {
  ScaleMode mode;
  static ScaleModeArg read(lua_State* L, int arg) {
    const char* name = check_string(L, arg);
    for (const ScaleModeName& m : scale_modes)
      if (std::strcmp(name, m.name) == 0) return {m.mode};
    luaL_error(L, "bad scale mode '%s' (stretch, letterbox or pixel_perfect)", name);
    // luaL_error does not return; this line only gives the function a value on every path.
    return {};
  }
};

const char* scale_mode_name() {
  for (const ScaleModeName& m : scale_modes)
    if (m.mode == window_scale_mode()) return m.name;
  // A mode that is not in scale_modes is reported as the empty string.
  return "";
}

// video.init_ex and video.init_exr share their arguments.
template <void (*init)(uint32_t, uint32_t, uint32_t, uint32_t, const char*, bool)>
void init_ex_form(Size w, Size h, Size vw, Size vh, const char* caption, bool fullscreen) {
  // The flag is set only after init returns, so the require_closed check it is paired with sees it
  // on the next init.
  init(w, h, vw, vh, caption, fullscreen);
  video_initialized = true;
}

const luaL_Reg video_window_fun[] = {
    {"native_resolution", bind<[] {
       Resolution r;
       video_get_native_resolution(&r.width, &r.height);
       return r;
     }>},
    {"init", bind<[](Size w, Size h, const char* caption) {
                    video_init(w, h, caption);
                    video_initialized = true;
                  },
                  require_closed>},
    {"init_ex", bind<init_ex_form<video_init_ex>, require_closed>},
    {"init_exr", bind<init_ex_form<video_init_exr>, require_closed>},
    {"close", bind<[] {
                     video_close();
                     video_initialized = false;
                   },
                   _require_video>},
    {"present", bind<[] {
       // system_update runs before the frame is presented, and its result goes back to the script
       // so that a loop can stop once it turns false.
       bool keep_running = system_update();
       video_present();
       // Shown at once, even where the renderer defers swaps: a script's
       // own loop (a loading screen) may do long work before the next.
       window_show_frame();
       return keep_running;
     }>},
    // the path is kept until the next present, which needs a window
    {"screenshot", bind<[](const char* path) { video_screenshot(vfs_write_path(path).c_str()); }, _require_video>},
    {"set_window", bind<[](Size w, Size h, bool fullscreen) { window_set(w, h, fullscreen); },
                        _require_video>},
    {"window", bind<[] {
                      WindowState s;
                      window_size(&s.width, &s.height);
                      s.fullscreen = window_is_fullscreen();
                      return s;
                    },
                    _require_video>},
    {"set_scale_mode", bind<[](ScaleModeArg m) { window_set_scale_mode(m.mode); }>},
    {"scale_mode", bind<scale_mode_name>},
    {nullptr, nullptr}};

// --- draw_rect and draw_rect_centered ---

// The arguments of one drawing form; has_src false means the whole texture.
struct RectArgs {
  // These defaults stand for arguments a form leaves out: the whole texture, no rotation, scale 1
  // and white.
  TexHandle tex;
  uint32_t layer;
  bool has_src = false;
  RectF src = {};
  RectF dest = {};
  Vec2 centre = {};
  float rot = 0.0f;
  float scale = 1.0f;
  Color col = white;
};

bool is_number(lua_State* L, int i) { return lua_isnumber(L, i) != 0; }
// Tests by reading the whole colour into a scratch value; if its form is chosen, read_col reads it
// again.
bool is_color(lua_State* L, int i) {
  Color c;
  return _check_color(L, i, &c);
}
// lua_tonumber yields 0 for a value that is not a number, so callers test is_number as well.
float number(lua_State* L, int i) { return static_cast<float>(lua_tonumber(L, i)); }

// Readers of one argument for a form; each reports whether it fits.
bool read_src(lua_State* L, int i, RectArgs* a) {
  // has_src is set even when the rect misfits; any misfit ends in an error, so that flag is never
  // used.
  a->has_src = true;
  return _check_rect(L, i, &a->src);
}
bool read_dest(lua_State* L, int i, RectArgs* a) { return _get_dest(L, i, &a->dest); }
bool read_centre(lua_State* L, int i, RectArgs* a) { return _check_vec2(L, i, &a->centre); }
bool read_rot(lua_State* L, int i, RectArgs* a) {
  // The value is stored before the test; a misfit aborts the whole call, so a stored 0 is never
  // drawn.
  a->rot = number(L, i);
  return is_number(L, i);
}
bool read_scale(lua_State* L, int i, RectArgs* a) {
  a->scale = number(L, i);
  return is_number(L, i);
}
bool read_col(lua_State* L, int i, RectArgs* a) { return _check_color(L, i, &a->col); }

using Reader = bool (*)(lua_State*, int, RectArgs*);

// Reads arguments 3, 4, ... with the given readers; false if one misfits.
template <size_t N>
bool read_form(lua_State* L, RectArgs* a, const Reader (&readers)[N]) {
  // Reader k reads argument k + 3: for {read_src, read_dest, read_rot}, src is argument 3, dest is
  // 4 and rot is 5. The first misfit stops the walk.
  for (size_t k = 0; k < N; k++)
    if (!readers[k](L, static_cast<int>(k) + 3, a)) return false;
  return true;
}

// Reads the texture and the layer, which come first in both functions.
bool read_tex_layer(lua_State* L, RectArgs* a) {
  a->tex = check_handle<TexHandleKind>(L, 1);
  // The layer must be a number before _get_layer reads it.
  check_number(L, 2);
  return _get_layer(L, 2, &a->layer);
}

int l_draw_rect(lua_State* L) {
  constexpr const char* bad = "bad argument provided to video.draw_rect";
  uint32_t flip;
  // The flip is taken first, before the texture, the layer and the argument count are read.
  if (!_take_flip(L, &flip)) return luaL_error(L, bad);
  RectArgs a;
  if (!read_tex_layer(L, &a)) return luaL_error(L, bad);
  bool ok;
  // A form is chosen by the count and then by the types of arguments 4 and 5. A number is tested
  // before a colour, and anything else is taken as a source rect.
  switch (lua_gettop(L)) {
    case 3: ok = read_form(L, &a, {read_dest}); break;
    case 4:
      // Four arguments mean (tex, layer, dest, rot), (tex, layer, dest, colour) or (tex, layer,
      // src, dest).
      if (is_number(L, 4)) ok = read_form(L, &a, {read_dest, read_rot});
      else if (is_color(L, 4)) ok = read_form(L, &a, {read_dest, read_col});
      else ok = read_form(L, &a, {read_src, read_dest});
      break;
    case 5:
      // With five, a number then a colour means dest, rot, colour; otherwise a number at 5 means
      // src, dest, rot; anything else means src, dest, colour.
      if (is_number(L, 4) && is_color(L, 5)) ok = read_form(L, &a, {read_dest, read_rot, read_col});
      else if (is_number(L, 5)) ok = read_form(L, &a, {read_src, read_dest, read_rot});
      else ok = read_form(L, &a, {read_src, read_dest, read_col});
      break;
    case 6: ok = read_form(L, &a, {read_src, read_dest, read_rot, read_col}); break;
    default: arg_count_error(L, 3, 6, CountMessage::name);
  }
  if (!ok) return luaL_error(L, bad);
  // The flip applies only to this draw and is put back to 0 afterwards, so later draws are not
  // flipped. Every error path returns before it is set.
  video_set_flip(flip);
  // A null source pointer draws the whole texture.
  video_draw_rect_rotated(a.tex, a.layer, a.has_src ? &a.src : nullptr, &a.dest, a.rot, a.col);
  video_set_flip(0);
  return 0;
}

int l_draw_rect_centered(lua_State* L) {
  constexpr const char* bad = "bad argument provided to video.draw_rect_centered";
  uint32_t flip;
  if (!_take_flip(L, &flip)) return luaL_error(L, bad);
  RectArgs a;
  if (!read_tex_layer(L, &a)) return luaL_error(L, bad);
  bool ok;
  // The same choice as draw_rect, with a centre point in place of dest and an optional scale after
  // the rotation.
  switch (lua_gettop(L)) {
    case 3: ok = read_form(L, &a, {read_centre}); break;
    case 4:
      if (is_number(L, 4)) ok = read_form(L, &a, {read_centre, read_rot});
      else if (is_color(L, 4)) ok = read_form(L, &a, {read_centre, read_col});
      else ok = read_form(L, &a, {read_src, read_centre});
      break;
    case 5:
      // With a number at 4, argument 3 is the centre and 4 is the rotation; otherwise 3 is the
      // source and 4 is the centre. Argument 5 is then a number (scale or rotation) or else a
      // colour.
      if (is_number(L, 4)) {
        if (is_number(L, 5)) ok = read_form(L, &a, {read_centre, read_rot, read_scale});
        else ok = read_form(L, &a, {read_centre, read_rot, read_col});
      } else {
        if (is_number(L, 5)) ok = read_form(L, &a, {read_src, read_centre, read_rot});
        else ok = read_form(L, &a, {read_src, read_centre, read_col});
      }
      break;
    case 6:
      // Numbers at 5 and 6 mean src, centre, rot, scale. (tex, layer, centre, 0, 2, colour) fails
      // that test, has numbers at 4 and 5, and takes the second form. Everything else is src,
      // centre, rot, colour.
      if (is_number(L, 5) && is_number(L, 6))
        ok = read_form(L, &a, {read_src, read_centre, read_rot, read_scale});
      else if (is_number(L, 4) && is_number(L, 5))
        ok = read_form(L, &a, {read_centre, read_rot, read_scale, read_col});
      else
        ok = read_form(L, &a, {read_src, read_centre, read_rot, read_col});
      break;
    // With seven arguments every field is given, in order.
    case 7: ok = read_form(L, &a, {read_src, read_centre, read_rot, read_scale, read_col}); break;
    default: arg_count_error(L, 3, 7, CountMessage::name);
  }
  if (!ok) return luaL_error(L, bad);
  video_set_flip(flip);
  gfx_draw_textured_rect(a.tex, a.layer, a.has_src ? &a.src : nullptr, &a.centre, a.rot,
                         a.scale, a.col);
  video_set_flip(0);
  return 0;
}

int l_draw_seg(lua_State* L) {
  constexpr const char* bad = "bad argument provided to video.draw_seg";
  // A colour, if given, is read first and defaults to white. The layer and both endpoints must
  // then fit, and all misfits share one message.
  check_arg_count(L, 3, 4, CountMessage::name);
  int n = lua_gettop(L);
  Color col = white;
  if (n == 4 && !_check_color(L, 4, &col)) return luaL_error(L, bad);
  uint32_t layer;
  Vec2 a, b;
  if (!_get_layer(L, 1, &layer) || !_check_vec2(L, 2, &a) || !_check_vec2(L, 3, &b))
    return luaL_error(L, bad);
  video_draw_line(layer, &a, &b, col);
  return 0;
}

// --- draw_text and draw_text_centered ---

// The font, layer, text and position that both text functions take first;
// false when the layer or the position does not fit.
bool read_text_args(lua_State* L, FontHandle* font, uint32_t* layer, const char** text,
                    Vec2* pos) {
  *font = check_handle<FontHandleKind>(L, 1);
  // The font handle and the text go through check_ readers with their own errors; only the layer
  // and the position report a misfit here.
  if (!_get_layer(L, 2, layer)) return false;
  *text = check_string(L, 3);
  return _check_vec2(L, 4, pos);
}

int l_draw_text(lua_State* L) {
  constexpr const char* bad = "bad argument provided to video.draw_text";
  check_arg_count(L, 4, 5, CountMessage::name);
  int n = lua_gettop(L);
  // Text defaults to opaque black, unlike the white of textured draws.
  Color col = black;
  if (n == 5 && !_check_color(L, 5, &col)) return luaL_error(L, bad);
  FontHandle font;
  uint32_t layer;
  const char* text;
  Vec2 pos;
  if (!read_text_args(L, &font, &layer, &text, &pos)) return luaL_error(L, bad);
  font_draw(font, text, layer, &pos, col);
  return 0;
}

// Shares draw_text's messages.
int l_draw_text_centered(lua_State* L) {
  constexpr const char* bad = "bad argument provided to video.draw_text";
  int n = lua_gettop(L);
  // Counts outside 4-6 are refused here by hand, in draw_text's wording.
  if (n < 4 || n > 6) return luaL_error(L, "wrong number of arguments provided to video.draw_text");
  FontHandle font;
  uint32_t layer;
  const char* text;
  Vec2 centre;
  if (!read_text_args(L, &font, &layer, &text, &centre)) return luaL_error(L, bad);
  float scale = 1.0f;
  Color col = black;
  bool ok = true;
  // A fifth argument is a scale if it is a number, else a colour; with six, argument 5 must be the
  // scale and 6 the colour.
  if (n == 5) {
    if (is_number(L, 5)) scale = number(L, 5);
    else ok = _check_color(L, 5, &col);
  } else if (n == 6) {
    ok = is_number(L, 5) && _check_color(L, 6, &col);
    // This is read even when ok is false; lua_tonumber then gives 0, and the call raises anyway.
    scale = number(L, 5);
  }
  // A NaN or infinite scale is refused, so a scale of 1/0 raises the bad-argument error.
  if (!ok || !std::isfinite(scale)) return luaL_error(L, bad);
  font_draw_ex(font, text, layer, &centre, scale, col);
  return 0;
}

// --- filled shapes ---

int l_draw_fill_rect(lua_State* L) {
  check_arg_count(L, 3);
  uint32_t layer;
  RectF r;
  Color col;
  // All three arguments are required; this function has no default colour.
  if (!_get_layer(L, 1, &layer) || !_check_rect(L, 2, &r) || !_check_color(L, 3, &col))
    return luaL_error(L, "bad argument provided to video.draw_fill_rect");
  video_draw_fill_rect(layer, &r, col);
  return 0;
}

int l_draw_fill_circle(lua_State* L) {
  check_arg_count(L, 4);
  uint32_t layer;
  Vec2 centre;
  Color col;
  // The radius at argument 3 must be a number and is passed on as a float.
  if (!_get_layer(L, 1, &layer) || !_check_vec2(L, 2, &centre) || !is_number(L, 3) ||
      !_check_color(L, 4, &col))
    return luaL_error(L, "bad argument provided to video.draw_fill_circle");
  video_draw_fill_circle(layer, centre, number(L, 3), col);
  return 0;
}

// video.draw_text_box(font, layer, text, rect [, colour [, align]]): text
// wrapped at the rect's width, one line below the other from its top, each
// line at the left, the centre or the right; returns the height used.
int l_draw_text_box(lua_State* L) {
  check_arg_count(L, 4, 6);
  FontHandle font = check_handle<FontHandleKind>(L, 1);
  uint32_t layer = check_layer(L, 2);
  size_t length;
  const char* text = check_string(L, 3, &length);
  RectF box;
  // Written as !(width >= 0) so that a NaN width, for which every comparison is false, is refused
  // along with a negative one.
  if (!_check_rect(L, 4, &box) || !(box.right - box.left >= 0)) bad_value_error(L, "rect");
  Color col = black;
  // A nil fifth argument keeps black, so an align can be given without a colour.
  if (lua_gettop(L) >= 5 && !lua_isnil(L, 5) && !_check_color(L, 5, &col))
    bad_value_error(L, "colour");
  float align = 0.0f;  // the share of the free width left of a line
  if (lua_gettop(L) == 6) {
    // A non-string align becomes the empty string, which matches none of the names and is refused.
    const char* name = lua_type(L, 6) == LUA_TSTRING ? lua_tostring(L, 6) : "";
    if (std::strcmp(name, "center") == 0) align = 0.5f;
    else if (std::strcmp(name, "right") == 0) align = 1.0f;
    else if (std::strcmp(name, "left") != 0) bad_value_error(L, "align");
  }
  const float width = box.right - box.left, line_height = font_height(font);
  FontSpan rest = font_span(text, length);
  bool more = length > 0;  // the empty text has no lines
  int lines = 0;
  while (more) {
    // font_wrap_line takes the next line that fits the width from rest, moves rest past it, and
    // clears more after the last line.
    FontSpan line = font_wrap_line(font, rest, width, &rest, &more);
    float free = width - font_span_width(font, line);
    // With width 100, a 37-pixel line and align center, free is 63, so the line starts floor(31.5)
    // = 31 pixels right of box.left. Line n sits n line heights below box.top.
    Vec2 pos = {box.left + std::floor(free * align),
                box.top + static_cast<float>(lines) * line_height};
    font_span_draw(font, line, layer, &pos, col);
    lines++;
  }
  // The height used: three lines of a 16-pixel font return 48, and the empty text returns 0.
  lua_pushnumber(L, static_cast<lua_Number>(lines) * line_height);
  return 1;
}

const luaL_Reg video_draw_fun[] = {{"draw_rect", l_draw_rect},
                              {"draw_fill_rect", l_draw_fill_rect},
                              {"draw_fill_circle", l_draw_fill_circle},
                              {"draw_rect_centered", l_draw_rect_centered},
                              {"draw_seg", l_draw_seg},
                              {"draw_text", l_draw_text},
                              {"draw_text_centered", l_draw_text_centered},
                              {"draw_text_box", l_draw_text_box},
                              {nullptr, nullptr}};

// --- layers, canvases and shaders ---

struct ShaderHandleKind {
  static constexpr const char* metatable = "_ShaderHandle.mt";
  static constexpr const char* what = "shader";
  static inline Metatable mt;
  // A handle counts as valid only while video_shader_is_valid accepts it.
  static bool valid(Handle h) { return video_shader_is_valid(h); }
};
using ShaderArg = HandleArg<ShaderHandleKind>;

// A blend mode by its script name.
struct Blend {
  BlendMode mode;
  // The index in video_blend_names becomes the BlendMode value, so that array must list the names
  // in the enum's order.
  static Blend read(lua_State* L, int arg) {
    const char* name = check_string(L, arg);
    for (uint32_t i = 0; i < video_blend_modes; i++)
      if (std::strcmp(name, video_blend_names[i]) == 0) return {static_cast<BlendMode>(i)};
    luaL_error(L, "unknown blend mode \"%s\" passed to video.set_layer_blend (alpha, add, "
               "multiply, screen, replace or premultiplied)", name);
    return {};
  }
};

// A texture handle or nil (the screen, the built-in shader).
template <typename Kind>
Handle handle_or_nil(lua_State* L, int arg) {
  // Any value other than nil must be a valid handle of Kind.
  return lua_isnil(L, arg) ? pool_no_handle : check_handle<Kind>(L, arg);
}

struct ShaderOrNil {
  ShaderHandle handle;
  static ShaderOrNil read(lua_State* L, int arg) {
    return {handle_or_nil<ShaderHandleKind>(L, arg)};
  }
};

struct Layer {
  uint32_t index;
  static Layer read(lua_State* L, int arg) { return {check_layer(L, arg)}; }
};

int l_set_target(lua_State* L) {
  // Video must be open. The clear colour applies only when a second argument is present and is not
  // nil.
  _require_video(L);
  check_arg_count(L, 1, 2);
  TexHandle canvas = handle_or_nil<TexHandleKind>(L, 1);
  Color clear = 0;
  bool has_clear = lua_gettop(L) == 2 && !lua_isnil(L, 2);
  if (has_clear && !_check_color(L, 2, &clear))
    return luaL_error(L, "bad argument provided to video.set_target");
  // Only a texture with a framebuffer can be a target; one whose _tex_framebuffer is 0 is refused.
  if (canvas != pool_no_handle && _tex_framebuffer(canvas) == 0)
    return luaL_error(L, "texture passed to video.set_target is not a canvas");
  // video_set_target reports false while another canvas is the target, so a script must set nil
  // before switching to another canvas.
  if (!video_set_target(canvas, has_clear, clear))
    return luaL_error(L, "video.set_target: another canvas is the target; set the target back "
                         "to nil first (canvases do not nest)");
  return 0;
}

int l_canvas(lua_State* L) {
  _require_video(L);
  check_arg_count(L, 2);
  // Both sides lie in 1 to video_max_canvas_size and must be powers of two: 256x128 passes, and
  // 100x64 is refused.
  auto max = static_cast<int64_t>(video_max_canvas_size());
  auto w = static_cast<uint32_t>(check_int(L, 1, 1, max));
  auto h = static_cast<uint32_t>(check_int(L, 2, 1, max));
  if (!is_pow2(w) || !is_pow2(h))
    return luaL_error(L, "canvas sizes must be powers of two, got %dx%d", w, h);
  _new_texhandle(L, video_canvas(w, h));
  return 1;
}

int l_shader(lua_State* L) {
  _require_video(L);
  check_arg_count(L, 1);
  const char* source = check_string(L, 1);
  const char* log;
  // On failure the handle is pool_no_handle and log holds the message that the error shows.
  ShaderHandle s = video_shader(source, &log);
  if (s == pool_no_handle) return luaL_error(L, "shader does not compile:\n%s", log);
  push_handle<ShaderHandleKind>(L, s);
  return 1;
}

int l_shader_send(lua_State* L) {
  check_arg_count(L, 3);
  ShaderHandle s = check_handle<ShaderHandleKind>(L, 1);
  const char* name = check_string(L, 2);
  float v[4];
  UniformResult r;
  lua_Number x, y, red, g, b, a;
  const char* kind = "number";
  // The value's form is tried in this order: a true number (numeric strings are not taken here), a
  // texture handle, a table with x and y, then a table with r, g, b and a. A table with both x, y
  // and r, g, b, a is sent as a vec2.
  if (lua_type(L, 3) == LUA_TNUMBER) {
    v[0] = number(L, 3);
    r = video_shader_send(s, name, v, 1);
  } else if (const Handle* t = to_handle<TexHandleKind>(L, 3)) {
    // A texture handle that is no longer valid raises its own error before anything is sent.
    if (!tex_is_valid(*t)) invalid_handle_error(L, TexHandleKind::what);
    kind = "texture";
    r = video_shader_send_texture(s, name, *t);
  } else if (get_number_field(L, 3, "x", &x) && get_number_field(L, 3, "y", &y)) {
    v[0] = static_cast<float>(x), v[1] = static_cast<float>(y);
    kind = "vec2";
    r = video_shader_send(s, name, v, 2);
  } else if (get_number_field(L, 3, "r", &red) && get_number_field(L, 3, "g", &g) &&
             get_number_field(L, 3, "b", &b) && get_number_field(L, 3, "a", &a)) {
    v[0] = static_cast<float>(red), v[1] = static_cast<float>(g);
    v[2] = static_cast<float>(b), v[3] = static_cast<float>(a);
    kind = "rgba";
    r = video_shader_send(s, name, v, 4);
  } else {
    return luaL_error(L, "bad argument provided to video.shader_send (a number, vec2, rgba "
                         "colour or texture expected)");
  }
  // Each UniformResult gets its own message, and only ok returns normally; kind names the form
  // that was sent for the wrong_type message.
  switch (r) {
    case UniformResult::ok: return 0;
    case UniformResult::missing:
      return luaL_error(L, "the shader has no uniform \"%s\" (a uniform its code does not use "
                           "is removed when it compiles)", name);
    case UniformResult::wrong_type:
      return luaL_error(L, "uniform \"%s\" is a %s, which video.shader_send cannot set from "
                           "a %s value (float: number, vec2: vec2, vec4: rgba, sampler2D: texture)",
                        name, video_shader_uniform_type(s, name), kind);
    case UniformResult::too_many_textures:
      return luaL_error(L, "a shader takes at most 7 textures of its own");
  }
  return 0;
}

const luaL_Reg video_layer_fun[] = {
    {"set_layer_blend", bind<[](Layer layer, Blend b) { video_set_layer_blend(layer.index, b.mode); }>},
    {"set_layer_shader", bind<[](Layer layer, ShaderOrNil s) {
       video_set_layer_shader(layer.index, s.handle);
     }>},
    {"canvas", l_canvas},
    {"set_target", l_set_target},
    {"shader", l_shader},
    {"shader_send", l_shader_send},
    {"shader_free", bind<[](ShaderArg s) { video_shader_free(s); }>},
    {nullptr, nullptr}};

}  // namespace

void _open_video(lua_State* L) {
  // A new Lua state has opened no video of its own (a restart under
  // tarnix --watch has released the last one's).
  video_initialized = false;
  // The shader handle kind is registered before the functions that push or check shader handles.
  register_handle_kind<ShaderHandleKind>(L);
  // The window, drawing and layer functions all land in the one video table.
  register_module(L, "video", video_window_fun);
  register_module(L, "video", video_draw_fun);
  register_module(L, "video", video_layer_fun);
}

}  // namespace tarnix
