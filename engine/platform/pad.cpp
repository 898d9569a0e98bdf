// Gamepads over SDL's game controller API, fed by the event pump, and the
// test pad: a virtual controller driven by a script of timed changes.
#include "platform/pad.hpp"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/file.hpp"
#include "core/log.hpp"
#include "core/mem.hpp"
#include "platform/buttons.hpp"
#include "platform/input.hpp"
#include "platform/replay.hpp"

namespace tarnix {

namespace {

constexpr size_t button_count = SDL_CONTROLLER_BUTTON_MAX;
constexpr size_t axis_count = SDL_CONTROLLER_AXIS_MAX;
// The left stick counts as a direction past half way; nearer the centre it
// is the dead zone (a resting stick is never quite at 0).
constexpr float stick_threshold = 0.5f;
constexpr const char* mappings_file = "gamecontrollerdb.txt";

// Indexed by SDL_GameControllerButton.
constexpr std::array<const char*, button_count> button_names = {
    "a",          "b",           "x",            "y",             "back",
    "guide",      "start",       "leftstick",    "rightstick",    "leftshoulder",
    "rightshoulder", "dpup",     "dpdown",       "dpleft",        "dpright",
    "misc1",      "paddle1",     "paddle2",      "paddle3",       "paddle4",
    "touchpad"};

struct AxisName {
  const char* name;
  SDL_GameControllerAxis axis;
};
constexpr AxisName axis_names[] = {
    {"leftx", SDL_CONTROLLER_AXIS_LEFTX},
    {"lefty", SDL_CONTROLLER_AXIS_LEFTY},
    {"rightx", SDL_CONTROLLER_AXIS_RIGHTX},
    {"righty", SDL_CONTROLLER_AXIS_RIGHTY},
    {"triggerleft", SDL_CONTROLLER_AXIS_TRIGGERLEFT},
    {"triggerright", SDL_CONTROLLER_AXIS_TRIGGERRIGHT},
    {"lefttrigger", SDL_CONTROLLER_AXIS_TRIGGERLEFT},
    {"righttrigger", SDL_CONTROLLER_AXIS_TRIGGERRIGHT},
};

struct Pad {
  SDL_GameController* controller;  // null for a replayed pad
  SDL_JoystickID id;
  char name[128];                  // as its mapping gives it
  Buttons<button_count> buttons;             // held: as the events left them
  std::array<float, axis_count> axes;        // as the events left them
  std::array<float, axis_count> frame_axes;  // as of the latest pump
};

bool started = false;
std::array<Pad, pad_max> pads;
uint32_t count = 0;

// The engine keys the first pad holds, as the events left them, and as the
// frames see them.
std::array<uint8_t, engine_key_count> key_state{};
Buttons<engine_key_count> keys;

const Pad* pad_at(uint32_t pad) { return pad < count ? &pads[pad] : nullptr; }

Pad* pad_of(SDL_JoystickID id) {
  for (uint32_t i = 0; i < count; i++)
    if (pads[i].id == id) return &pads[i];
  return nullptr;
}

std::array<uint8_t, engine_key_count> engine_keys_of(const Pad& p) {
  auto held = [&](SDL_GameControllerButton b) { return p.buttons.held[b] != 0; };
  const float x = p.axes[SDL_CONTROLLER_AXIS_LEFTX], y = p.axes[SDL_CONTROLLER_AXIS_LEFTY];
  std::array<uint8_t, engine_key_count> k{};
  k[ekey_up] = held(SDL_CONTROLLER_BUTTON_DPAD_UP) || y < -stick_threshold;
  k[ekey_down] = held(SDL_CONTROLLER_BUTTON_DPAD_DOWN) || y > stick_threshold;
  k[ekey_left] = held(SDL_CONTROLLER_BUTTON_DPAD_LEFT) || x < -stick_threshold;
  k[ekey_right] = held(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || x > stick_threshold;
  k[ekey_a] = held(SDL_CONTROLLER_BUTTON_A);
  k[ekey_b] = held(SDL_CONTROLLER_BUTTON_B);
  k[ekey_pause] = held(SDL_CONTROLLER_BUTTON_START);
  return k;
}

// Turns a change of the first pad (or of which pad is first) into presses
// and releases of the engine keys.
void update_engine_keys() {
  const auto now = count ? engine_keys_of(pads[0]) : std::array<uint8_t, engine_key_count>{};
  for (uint32_t k = 0; k < engine_key_count; k++) {
    if (now[k] && !key_state[k]) keys.press(k);
    if (!now[k] && key_state[k]) keys.release(k);
  }
  key_state = now;
}

float axis_value(Sint16 raw) { return std::max(static_cast<float>(raw) / 32767.0f, -1.0f); }

// A pad arrives: a device just opened, or a replayed one (no device).
void attach(const char* name, SDL_GameController* controller, SDL_JoystickID id) {
  if (count == pad_max) return;
  Pad& p = pads[count++];
  p = {};
  p.controller = controller;
  p.id = id;
  std::snprintf(p.name, sizeof p.name, "%s", name);
  LOG_INFO("Gamepad %u connected: %s", count - 1, p.name);
}

void detach(uint32_t index) {
  if (index >= count) return;
  LOG_INFO("Gamepad %u disconnected: %s", index, pads[index].name);
  if (pads[index].controller) SDL_GameControllerClose(pads[index].controller);
  std::copy(pads.begin() + index + 1, pads.begin() + count, pads.begin() + index);
  count--;
  update_engine_keys();
}

void connect(int device) {
  if (count == pad_max || pad_of(SDL_JoystickGetDeviceInstanceID(device))) return;
  SDL_GameController* controller = SDL_GameControllerOpen(device);
  if (!controller) {
    LOG_WARNING("Unable to open gamepad %d: %s", device, SDL_GetError());
    return;
  }
  // Recorded as the pad keeps it: cut to its 127 bytes.
  char name[sizeof(Pad::name)];
  const char* full = SDL_GameControllerName(controller);
  std::snprintf(name, sizeof name, "%s", full ? full : "");
  replay_record({InputKind::pad_attach, 0, 0, 0, name});
  attach(name, controller, SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller)));
}

// The pad of a window system event, by its number.
int32_t number_of(SDL_JoystickID id) {
  const Pad* p = pad_of(id);
  return p ? static_cast<int32_t>(p - pads.data()) : -1;
}

// An input from the window system: recorded when recording, then applied.
void take(const InputEvent& e) {
  replay_record(e);
  pad_apply(e);
}

void start() {
  started = true;
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    LOG_WARNING("Gamepads are not available: %s", SDL_GetError());
    return;
  }
  // The devices present now arrive as "added" events in the first pump.
  if (file_exists(mappings_file)) {
    // Read through the file layer, so a packed game's mappings are found too.
    char* text = txtfile_read(mappings_file);
    int added = SDL_GameControllerAddMappingsFromRW(
        SDL_RWFromConstMem(text, static_cast<int>(std::strlen(text))), 1);
    mem_free(text);
    if (added < 0)
      LOG_WARNING("Unable to read %s: %s", mappings_file, SDL_GetError());
    else
      LOG_INFO("Read %d gamepad mappings from %s", added, mappings_file);
  }
}

// --- the test pad ---
//
// TARNIX_TEST_PAD names a file of lines "FRAME CONTROL [VALUE]", in frame
// order: at the start of pump FRAME (pumps counted from 1) a virtual
// controller is plugged in ("attach"), pulled out ("detach"), or one of its
// buttons (by name, VALUE 1 or 0) or axes (by name, VALUE -1..1) set. Tests
// use it to drive pads without hardware, on the fixed-step clock so that
// frames are the same in every run. Lines starting with # are comments.

struct TestPad {
  FILE* file = nullptr;
  const char* path = nullptr;
  uint32_t pump = 0;
  uint32_t line_number = 0;
  bool pending = false;  // a line read but not yet due
  uint32_t frame = 0;
  char control[32] = {};
  float value = 0.0f;
  SDL_Joystick* joystick = nullptr;
};
TestPad test_pad;

bool read_test_line() {
  char line[256];
  while (std::fgets(line, sizeof line, test_pad.file)) {
    test_pad.line_number++;
    char* text = line + std::strspn(line, " \t");
    if (*text == '#' || *text == '\n' || *text == '\0') continue;
    test_pad.value = 0.0f;
    if (std::sscanf(text, "%u %31s %f", &test_pad.frame, test_pad.control, &test_pad.value) < 2)
      LOG_ERROR("Bad line %u in %s (TARNIX_TEST_PAD)", test_pad.line_number, test_pad.path);
    return true;
  }
  std::fclose(test_pad.file);
  test_pad.file = nullptr;
  return false;
}

int test_device_index() {
  const SDL_JoystickID id = SDL_JoystickInstanceID(test_pad.joystick);
  for (int i = 0; i < SDL_NumJoysticks(); i++)
    if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
  return -1;
}

void apply_test_line() {
  const char* control = test_pad.control;
  const float value = test_pad.value;
  if (std::strcmp(control, "attach") == 0) {
    if (test_pad.joystick) return;
    int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER,
                                           static_cast<int>(axis_count),
                                           static_cast<int>(button_count), 0);
    if (device < 0 || !(test_pad.joystick = SDL_JoystickOpen(device)))
      LOG_ERROR("Unable to attach the test pad: %s", SDL_GetError());
  } else if (std::strcmp(control, "detach") == 0) {
    if (!test_pad.joystick) return;
    int device = test_device_index();
    SDL_JoystickClose(test_pad.joystick);
    test_pad.joystick = nullptr;
    SDL_JoystickDetachVirtual(device);
  } else if (!test_pad.joystick) {
    LOG_ERROR("Line %u of %s (TARNIX_TEST_PAD) sets %s before attach", test_pad.line_number,
              test_pad.path, control);
  } else if (int32_t button = pad_button_from_name(control); button >= 0) {
    SDL_JoystickSetVirtualButton(test_pad.joystick, button, value != 0.0f);
  } else if (int32_t axis = pad_axis_from_name(control); axis >= 0) {
    const float v = std::clamp(value, -1.0f, 1.0f);
    SDL_JoystickSetVirtualAxis(test_pad.joystick, axis,
                               static_cast<Sint16>(v < 0.0f ? v * 32768.0f : v * 32767.0f));
  } else {
    LOG_ERROR("Line %u of %s (TARNIX_TEST_PAD): no control %s", test_pad.line_number,
              test_pad.path, control);
  }
}

void step_test_pad() {
  if (test_pad.pump++ == 0) {
    const char* path = std::getenv("TARNIX_TEST_PAD");
    if (!path || !*path) return;
    test_pad.path = path;
    test_pad.file = std::fopen(path, "r");
    if (!test_pad.file) LOG_ERROR("Unable to open file %s (TARNIX_TEST_PAD)", path);
  }
  while (test_pad.pending || (test_pad.file && read_test_line())) {
    test_pad.pending = test_pad.frame > test_pad.pump;
    if (test_pad.pending) return;
    apply_test_line();
  }
}

}  // namespace

int32_t pad_button_from_name(const char* name) {
  for (size_t i = 0; i < button_names.size(); i++)
    if (std::strcmp(name, button_names[i]) == 0) return static_cast<int32_t>(i);
  return -1;
}

int32_t pad_axis_from_name(const char* name) {
  for (const AxisName& a : axis_names)
    if (std::strcmp(name, a.name) == 0) return a.axis;
  return -1;
}

uint32_t pad_count() { return count; }

const char* pad_name(uint32_t pad) {
  const Pad* p = pad_at(pad);
  return p ? p->name : "";
}

bool pad_down(uint32_t pad, int32_t button) {
  const Pad* p = pad_at(pad);
  return p && p->buttons.is_held(static_cast<uint32_t>(button));
}

bool pad_pressed(uint32_t pad, int32_t button) {
  const Pad* p = pad_at(pad);
  return p && p->buttons.went_down(static_cast<uint32_t>(button));
}

bool pad_released(uint32_t pad, int32_t button) {
  const Pad* p = pad_at(pad);
  return p && p->buttons.went_up(static_cast<uint32_t>(button));
}

float pad_axis(uint32_t pad, int32_t axis) {
  const Pad* p = pad_at(pad);
  return p && axis >= 0 && static_cast<size_t>(axis) < axis_count ? p->frame_axes[axis] : 0.0f;
}

bool pad_key_held(uint32_t key) { return keys.is_held(key); }
bool pad_key_was_held(uint32_t key) { return keys.was_held(key); }

void pad_begin() {
  if (!started) start();
  step_test_pad();
  for (uint32_t i = 0; i < count; i++) pads[i].buttons.begin();
  keys.begin();
}

void pad_event(const SDL_Event& event) {
  switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED:
      connect(event.cdevice.which);
      break;
    case SDL_CONTROLLERDEVICEREMOVED:
      if (const int32_t pad = number_of(event.cdevice.which); pad >= 0)
        take({InputKind::pad_detach, pad});
      break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      if (const int32_t pad = number_of(event.cbutton.which); pad >= 0)
        take({event.type == SDL_CONTROLLERBUTTONDOWN ? InputKind::pad_press
                                                     : InputKind::pad_release,
              pad, event.cbutton.button});
      break;
    case SDL_CONTROLLERAXISMOTION:
      if (const int32_t pad = number_of(event.caxis.which); pad >= 0)
        take({InputKind::pad_axis, pad, event.caxis.axis, event.caxis.value});
      break;
    default:
      break;
  }
}

void pad_apply(const InputEvent& e) {
  const auto index = static_cast<uint32_t>(e.a);
  if (e.kind == InputKind::pad_attach) {
    attach(e.text, nullptr, -1);
    return;
  }
  if (index >= count) return;
  Pad& p = pads[index];
  switch (e.kind) {
    case InputKind::pad_detach:
      detach(index);
      return;
    case InputKind::pad_press:
      p.buttons.press(static_cast<uint32_t>(e.b));
      break;
    case InputKind::pad_release:
      p.buttons.release(static_cast<uint32_t>(e.b));
      break;
    case InputKind::pad_axis:
      if (static_cast<uint32_t>(e.b) >= axis_count) return;
      p.axes[static_cast<uint32_t>(e.b)] = axis_value(static_cast<Sint16>(e.c));
      break;
    default:
      return;
  }
  if (index == 0) update_engine_keys();
}

void pad_finish() {
  for (uint32_t i = 0; i < count; i++) {
    pads[i].buttons.finish(pads[i].buttons.held);
    pads[i].frame_axes = pads[i].axes;
  }
  keys.finish(key_state);
}

}  // namespace tarnix
