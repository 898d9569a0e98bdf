// The widget table, the widgets and their stateless drawing.
#include "gui/gui.hpp"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "content/gfx.hpp"
#include "core/handle.hpp"
#include "core/log.hpp"
#include "platform/input.hpp"
#include "platform/video.hpp"

namespace tarnix {

namespace {

struct WidgetSlot {
  uint32_t key;  // widget id; 0: free
  uint32_t kind;
  float fade;    // hover cross-fade, 0-1
  bool on;       // switch state
  float value;   // slider value
  uint32_t frame;  // the video frame of its latest use
};

// Slots past this count log a warning on each further allocation, once the
// slots of widgets gone since before the previous frame are given back.
constexpr uint32_t warn_above = 98;

GuiDesc gui_style;
WidgetSlot gui_state[gui_slot_count];
uint32_t unique_widgets = 0;

// What gui_default_style loaded, so gui_close frees each once (a handle
// freed elsewhere is stale and left alone). A fifth default style would
// overflow the font pool first.
struct LoadedStyle {
  TexHandle texture;
  FontHandle font;
};
LoadedStyle loaded[font_pool_size];
uint32_t loaded_count = 0;
bool default_style_loaded = false;

uint32_t _hash(uint32_t x) {
  uint32_t y = (x ^ 61u ^ (x >> 16)) * 1719420053u;
  return y ^ (y >> 15);
}

void _init_slot(WidgetSlot* slot, uint32_t kind) {
  slot->kind = kind;
  slot->fade = 0.0f;
  slot->on = false;
  slot->value = 0.5f;
}

// Frees the slots of widgets drawn neither in this frame nor in the previous
// one: a widget that moves every frame (a button sliding in) leaves one
// behind each frame. Lookups probe the whole table, so a freed slot in the
// middle of a probe run hides nothing.
void _reclaim_stale(uint32_t now) {
  for (WidgetSlot& slot : gui_state) {
    if (slot.key == 0 || now - slot.frame <= 1) continue;
    slot.key = 0;
    unique_widgets--;
  }
}

WidgetSlot* _alloc_widget(uint32_t id, uint32_t kind, uint32_t now) {
  if (unique_widgets > warn_above) _reclaim_stale(now);
  if (unique_widgets > warn_above) LOG_WARNING("More than 75%% of gui_state is being used");
  for (uint32_t i = 0; i < gui_slot_count; i++) {
    WidgetSlot* slot = &gui_state[(id + i) % gui_slot_count];
    if (slot->key != 0) continue;
    slot->key = id;
    slot->frame = now;
    unique_widgets++;
    _init_slot(slot, kind);
    return slot;
  }
  LOG_ERROR("GUI hash map overflow: more than %u widgets drawn in this frame and the previous "
            "one (each kind and position is one widget)", gui_slot_count);
  return nullptr;
}

WidgetSlot* _find_widget(uint32_t kind, const Vec2* pos) {
  uint32_t id = _hash_widget(kind, pos);
  uint32_t now = video_get_frame();
  for (uint32_t i = 0; i < gui_slot_count; i++) {
    WidgetSlot* slot = &gui_state[(id + i) % gui_slot_count];
    if (slot->key != id) continue;
    slot->frame = now;
    return slot;
  }
  return _alloc_widget(id, kind, now);
}

// Whether the mouse is over the rectangle from pos of size w x h, bounds included.
bool _hot(const Vec2* pos, float w, float h) {
  uint32_t mx, my;
  mouse_pos(&mx, &my);
  Vec2 mouse = {static_cast<float>(mx), static_cast<float>(my)};
  RectF r = {pos->x, pos->y, pos->x + w, pos->y + h};
  return rectf_contains_point(&r, &mouse);
}

// Advances the slot's fade by this frame and returns its alpha, 0-255.
uint32_t _fade(WidgetSlot* slot, bool hot) {
  float dt = time_delta();
  if (hot) slot->fade = std::fmin(slot->fade + dt * gui_widget_fadein_speed / 1000.0f, 1.0f);
  else slot->fade = std::fmax(slot->fade - dt * gui_widget_fadeout_speed / 1000.0f, 0.0f);
  return static_cast<uint32_t>(slot->fade * 255.0f);
}

// The up sprite on first_layer under the down sprite at alpha a on
// second_layer; at full alpha the down sprite alone.
void _cross_fade(const RectF* up, const RectF* down, const RectF* dest, uint32_t alpha) {
  if (alpha >= 255) {
    video_draw_rect(gui_style.texture, gui_style.second_layer, down, dest, 0xFFFFFFFFu);
    return;
  }
  video_draw_rect(gui_style.texture, gui_style.first_layer, up, dest, 0xFFFFFFFFu);
  if (alpha > 0)
    video_draw_rect(gui_style.texture, gui_style.second_layer, down, dest,
                    (alpha << 24) | 0xFFFFFFu);
}

// A point destination: each sprite at its own size.
RectF _at(const Vec2* pos) { return {pos->x, pos->y, 0.0f, 0.0f}; }

// The caption's top at the middle of a widget h high.
float _caption_y(const Vec2* pos, float h) {
  return std::floor(pos->y + (h - font_height(gui_style.font)) * 0.5f);
}

Color _modulate(Color a, Color b) {
  Color out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t c = ((a >> shift) & 0xFFu) * ((b >> shift) & 0xFFu);
    out |= ((c + 127) / 255) << shift;
  }
  return out;
}

void _free_loaded() {
  for (uint32_t i = 0; i < loaded_count; i++) {
    tex_free(loaded[i].texture);
    if (font_is_valid(loaded[i].font)) font_free(loaded[i].font);
  }
  loaded_count = 0;
}

}  // namespace

// The y bits are changed before hashing: with x and y hashed alike, every
// position with x equal to y would share one id, as would (a, b) and (b, a).
uint32_t _hash_widget(uint32_t kind, const Vec2* pos) {
  return _hash(kind) ^ _hash(std::bit_cast<uint32_t>(pos->x)) ^
         _hash(std::bit_cast<uint32_t>(pos->y) ^ 0x9e3779b9u) ^ 0x4a55f113u;
}

GuiDesc gui_default_style(const char* prefix) {
  if (!prefix) prefix = "";
  char texture_path[256];
  char font_path[256];
  if (std::strlen(prefix) > gui_max_prefix)
    LOG_ERROR("GUI style prefix too long: at most %u characters", gui_max_prefix);
  std::snprintf(texture_path, sizeof texture_path, "%sgui.png", prefix);
  std::snprintf(font_path, sizeof font_path, "%snova.bft", prefix);

  GuiDesc desc;
  desc.texture = tex_load(texture_path);
  desc.font = font_load_exp(font_path, 1.0f, prefix);
  // Drop records whose things were freed elsewhere; a full table cannot
  // happen with current ones, since the font pool holds four.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < loaded_count; i++)
    if (tex_is_valid(loaded[i].texture) || font_is_valid(loaded[i].font))
      loaded[kept++] = loaded[i];
  loaded_count = kept;
  if (loaded_count < font_pool_size)
    loaded[loaded_count++] = {desc.texture, desc.font};
  default_style_loaded = true;

  desc.text_color = 0xFFFFFFFFu;
  desc.first_layer = 1;
  desc.second_layer = 2;
  desc.text_layer = 3;
  desc.src_button_up = {1, 1, 129, 25};
  desc.src_button_down = {1, 26, 129, 50};
  desc.src_switch_off_up = {1, 1, 129, 25};
  desc.src_switch_on_up = {1, 26, 129, 50};
  desc.src_switch_off_down = {1, 139, 129, 163};
  desc.src_switch_on_down = {1, 164, 129, 188};
  desc.src_slider = {1, 51, 197, 67};
  desc.src_slider_knob_up = {1, 68, 33, 84};
  desc.src_slider_knob_down = {34, 68, 66, 84};
  return desc;
}

void gui_init(const GuiDesc* desc) {
  gui_style = *desc;
  std::memset(gui_state, 0, sizeof gui_state);
  unique_widgets = 0;
}

void gui_close() {
  if (!default_style_loaded) return;
  _free_loaded();
  default_style_loaded = false;
}

bool gui_validate_desc(const GuiDesc* d) {
  auto same_size = [](const RectF& a, const RectF& b) {
    return feql(rectf_width(&a), rectf_width(&b)) && feql(rectf_height(&a), rectf_height(&b));
  };
  return d->first_layer <= 15 && d->second_layer <= 15 && d->text_layer <= 15 &&
         d->first_layer < d->second_layer && d->second_layer < d->text_layer &&
         same_size(d->src_button_up, d->src_button_down) &&
         same_size(d->src_switch_on_up, d->src_switch_on_down) &&
         same_size(d->src_switch_on_up, d->src_switch_off_up) &&
         same_size(d->src_switch_on_up, d->src_switch_off_down) &&
         same_size(d->src_slider_knob_up, d->src_slider_knob_down) &&
         feql(rectf_height(&d->src_slider), rectf_height(&d->src_slider_knob_up));
}

void gui_label(const Vec2* pos, const char* text) {
  Vec2 corner = {std::floor(pos->x), std::floor(pos->y)};
  font_draw(gui_style.font, text, gui_style.text_layer, &corner, gui_style.text_color);
}

bool gui_button(const Vec2* pos, const char* text) {
  WidgetSlot* slot = _find_widget(gui_kind_button, pos);
  const RectF* up = &gui_style.src_button_up;
  float w = rectf_width(up), h = rectf_height(up);
  bool hot = _hot(pos, w, h);
  RectF dest = _at(pos);
  _cross_fade(up, &gui_style.src_button_down, &dest, _fade(slot, hot));
  Vec2 caption = {std::floor(pos->x + (w - font_width(gui_style.font, text)) * 0.5f),
                  _caption_y(pos, h)};
  font_draw(gui_style.font, text, gui_style.text_layer, &caption, gui_style.text_color);
  return hot && mouse_down(button_primary);
}

bool gui_switch(const Vec2* pos, const char* text) {
  WidgetSlot* slot = _find_widget(gui_kind_switch, pos);
  float w = rectf_width(&gui_style.src_switch_on_up);
  float h = rectf_height(&gui_style.src_switch_on_up);
  float caption_width = font_width(gui_style.font, text);
  // A narrow switch has its caption beside it, which is part of its hot area.
  bool wide = w > 80.0f;
  bool hot = _hot(pos, wide ? w : w + caption_width, h);
  RectF dest = _at(pos);
  if (slot->on)
    _cross_fade(&gui_style.src_switch_on_up, &gui_style.src_switch_on_down, &dest,
                _fade(slot, hot));
  else
    _cross_fade(&gui_style.src_switch_off_up, &gui_style.src_switch_off_down, &dest,
                _fade(slot, hot));
  Vec2 caption = {std::floor(wide ? pos->x + (w - caption_width) * 0.5f : pos->x + w - 2.0f),
                  _caption_y(pos, h)};
  font_draw(gui_style.font, text, gui_style.text_layer, &caption, gui_style.text_color);
  if (hot && mouse_down(button_primary)) slot->on = !slot->on;
  return slot->on;
}

float gui_slider(const Vec2* pos) {
  WidgetSlot* slot = _find_widget(gui_kind_slider, pos);
  const RectF* track = &gui_style.src_slider;
  float tw = rectf_width(track), th = rectf_height(track);
  bool hot = _hot(pos, tw, th);
  uint32_t alpha = _fade(slot, hot);
  if (hot && mouse_pressed(button_primary)) {
    uint32_t mx, my;
    mouse_pos(&mx, &my);
    slot->value = (static_cast<float>(mx) - pos->x) / tw;
  }
  RectF dest = _at(pos);
  video_draw_rect(gui_style.texture, gui_style.first_layer, track, &dest, 0xFFFFFFFFu);
  const RectF* knob = &gui_style.src_slider_knob_up;
  float kw = rectf_width(knob), kh = rectf_height(knob);
  float left = pos->x + (tw - kw) * slot->value;
  RectF knob_dest = {left, pos->y, left + kw, pos->y + kh};
  _cross_fade(knob, &gui_style.src_slider_knob_down, &knob_dest, alpha);
  return slot->value;
}

bool gui_getstate_switch(const Vec2* pos) { return _find_widget(gui_kind_switch, pos)->on; }

void gui_setstate_switch(const Vec2* pos, bool state) {
  _find_widget(gui_kind_switch, pos)->on = state;
}

float gui_getstate_slider(const Vec2* pos) { return _find_widget(gui_kind_slider, pos)->value; }

void gui_setstate_slider(const Vec2* pos, float value) {
  _find_widget(gui_kind_slider, pos)->value = value;
}

void gui_draw_label(const Vec2* c, float s, const char* text, Color t) {
  font_draw_ex(gui_style.font, text, gui_style.text_layer, c, s,
               _modulate(gui_style.text_color, t));
}

void gui_draw_button(const Vec2* c, float s, const char* text, bool pressed, Color t) {
  const RectF* src = pressed ? &gui_style.src_button_down : &gui_style.src_button_up;
  gfx_draw_textured_rect(gui_style.texture, gui_style.first_layer, src, c, 0.0f, s, t);
  gui_draw_label(c, s, text, t);
}

void gui_draw_switch(const Vec2* c, float s, const char* text, bool state, Color t) {
  const RectF* src = state ? &gui_style.src_switch_on_up : &gui_style.src_switch_off_up;
  float w = rectf_width(&gui_style.src_switch_on_up);
  if (w > 80.0f) {
    gfx_draw_textured_rect(gui_style.texture, gui_style.first_layer, src, c, 0.0f, s, t);
    gui_draw_label(c, s, text, t);
    return;
  }
  Vec2 sprite = {c->x - font_width(gui_style.font, text) * s / 2.0f, c->y};
  Vec2 caption = {c->x + (w - 2.0f) * s / 2.0f, c->y};
  gfx_draw_textured_rect(gui_style.texture, gui_style.first_layer, src, &sprite, 0.0f, s, t);
  gui_draw_label(&caption, s, text, t);
}

void gui_draw_slider(const Vec2* c, float s, float value, Color t) {
  float sw = rectf_width(&gui_style.src_slider);
  float kw = rectf_width(&gui_style.src_slider_knob_up);
  gfx_draw_textured_rect(gui_style.texture, gui_style.first_layer, &gui_style.src_slider, c,
                         0.0f, s, t);
  Vec2 knob = {c->x + (kw / 2.0f + (sw - kw) * value - sw / 2.0f) * s, c->y};
  gfx_draw_textured_rect(gui_style.texture, gui_style.first_layer,
                         &gui_style.src_slider_knob_up, &knob, 0.0f, s, t);
}

uint32_t _gui_unique_widgets() { return unique_widgets; }

float _gui_fade(uint32_t kind, const Vec2* pos) {
  uint32_t id = _hash_widget(kind, pos);
  for (const WidgetSlot& slot : gui_state)
    if (slot.key == id) return slot.fade;
  return -1.0f;
}

}  // namespace tarnix
