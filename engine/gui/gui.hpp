// Immediate-mode widgets: labels, buttons, switches and sliders drawn from
// one texture atlas and one bitmap font. A widget is its kind and position;
// what it keeps between frames (hover fade, switch state, slider value)
// lives in a fixed table of 131 slots keyed by a hash of both. Widget calls
// read the mouse, queue their sprites and captions and return their result.
#pragma once

#include <cstdint>

#include "content/font.hpp"
#include "core/geometry.hpp"
#include "platform/texture.hpp"

namespace tarnix {

// The look of every widget. Sizes come from the atlas rectangles: a button
// is as large as src_button_up, every switch as src_switch_on_up, a slider
// as src_slider and its knob as src_slider_knob_up.
struct GuiDesc {
  TexHandle texture;
  FontHandle font;
  Color text_color;
  uint32_t first_layer;   // up sprites, slider track and knob
  uint32_t second_layer;  // down (hovered) sprites
  uint32_t text_layer;    // captions
  RectF src_button_down;
  RectF src_button_up;
  RectF src_switch_on_up;
  RectF src_switch_on_down;
  RectF src_switch_off_up;
  RectF src_switch_off_down;
  RectF src_slider;
  RectF src_slider_knob_down;
  RectF src_slider_knob_up;
};

inline constexpr uint32_t gui_slot_count = 131;
// Fade change per second while hovered and while not hovered.
inline constexpr float gui_widget_fadein_speed = 5.0f;
inline constexpr float gui_widget_fadeout_speed = 2.0f;
// Longest prefix gui_default_style takes: the paths are built in 256 bytes.
inline constexpr uint32_t gui_max_prefix = 247;

enum GuiKind : uint32_t { gui_kind_button = 0, gui_kind_switch = 1, gui_kind_slider = 2 };

// Loads prefix + "gui.png" and prefix + "nova.bft" (the font's atlas with the
// same prefix); prefix may be null. The module remembers what it loaded, and
// gui_close frees that (and only that) once.
GuiDesc gui_default_style(const char* prefix);
// Installs a copy of the style and forgets every widget's state.
void gui_init(const GuiDesc* desc);
// Frees the textures and fonts that gui_default_style loaded, if they are
// still the ones it loaded; a second call frees nothing.
void gui_close();
// Whether the layers are ordered within 0-15 and the paired sprites agree in size.
bool gui_validate_desc(const GuiDesc* desc);

// pos is the widget's top-left corner.
void gui_label(const Vec2* pos, const char* text);
// True in the frame the left button goes down over the button.
bool gui_button(const Vec2* pos, const char* text);
// The switch's state after this frame's click, if any.
bool gui_switch(const Vec2* pos, const char* text);
// The slider's value: 0 at the left end, 1 at the right end.
float gui_slider(const Vec2* pos);

// State of a switch or slider, creating its slot if it has none yet.
bool gui_getstate_switch(const Vec2* pos);
void gui_setstate_switch(const Vec2* pos, bool state);
float gui_getstate_slider(const Vec2* pos);
// Stored as given, without clamping.
void gui_setstate_slider(const Vec2* pos, float value);

// Stateless drawing, centred on c, scaled by s and tinted by t (captions in
// text_color tinted by t): sprites on first_layer, captions on text_layer.
void gui_draw_label(const Vec2* c, float s, const char* text, Color t);
void gui_draw_button(const Vec2* c, float s, const char* text, bool pressed, Color t);
void gui_draw_switch(const Vec2* c, float s, const char* text, bool state, Color t);
void gui_draw_slider(const Vec2* c, float s, float value, Color t);

// The id of a widget of kind at pos; widgets of one kind at exactly the
// same position share it.
uint32_t _hash_widget(uint32_t kind, const Vec2* pos);
// For tests: slots in use, and a widget's fade (-1 when it has no slot).
uint32_t _gui_unique_widgets();
float _gui_fade(uint32_t kind, const Vec2* pos);

}  // namespace tarnix
