-- Settings: the music switch and two volume sliders, which act at once.
-- "Back" (or Escape) saves them and returns to the title.

local game = require("game")
local settings = {}

local PANEL = rect(140, 80, 500, 400)
local MUSIC = vec2(256, 150)
local MUSIC_VOLUME = vec2(222, 220)
local EFFECTS_VOLUME = vec2(222, 290)
local BACK = vec2(256, 340)
local changed_at = nil
local frames = 0

function settings.init()
  gui.switch_set_state(MUSIC, game.settings.music)
  gui.slider_set_state(MUSIC_VOLUME, game.settings.music_volume)
  gui.slider_set_state(EFFECTS_VOLUME, game.settings.effects_volume)
end

function settings.enter()
  frames = 0
  game.say("state settings")
end

local function back()
  game.write_save()
  mfx.snd_play("click.wav")
  states.replace("title")
end

function settings.update()
  sound.update()
  mfx.update()
  frames = frames + 1
  if changed_at and frames == changed_at + 20 then game.shot("settings") end
  if key.down(key.quit) then back() end
  return true
end

local function controls()
  local s = game.settings
  local music = gui.switch(MUSIC, "Music")
  if music ~= s.music then
    s.music = music
    game.apply_music()
    changed_at = frames
    game.say("settings music", music and "on" or "off")
  end
  local volume = clamp(0, 1, gui.slider(MUSIC_VOLUME))
  if math.abs(volume - s.music_volume) > 0.005 then
    s.music_volume = volume
    game.apply_music()
    changed_at = frames
    game.say("settings music volume", string.format("%.2f", volume))
  end
  volume = clamp(0, 1, gui.slider(EFFECTS_VOLUME))
  if math.abs(volume - s.effects_volume) > 0.005 then
    s.effects_volume = volume
    game.apply_effects_volume()
    changed_at = frames
    game.say("settings effects volume", string.format("%.2f", volume))
  end
  if mouse.up(mouse.primary) and rect_point_collision(
      rect(EFFECTS_VOLUME.x, EFFECTS_VOLUME.y, EFFECTS_VOLUME.x + 196, EFFECTS_VOLUME.y + 16),
      mouse.pos()) then
    mfx.snd_play("pickup.wav")  -- a sample of the new effects volume
  end
  if gui.button(BACK, "Back") then back() end
end

function settings.render(progress)
  local k = game.shown(progress)
  local s = game.settings
  game.draw_backdrop()
  game.fill(5, PANEL, rgba(0.08, 0.25, 0.15, 0.92 * k))
  video.draw_text_centered(game.big_font, 6, "Settings", vec2(320, 110), game.fade(game.YELLOW, k))
  video.draw_text(game.font, 6, "Music volume", vec2(222, 196), game.fade(game.WHITE, k))
  video.draw_text(game.font, 6, "Effects volume", vec2(222, 266), game.fade(game.WHITE, k))
  if progress == 0 then
    controls()
  else
    local tint = rgba(1, 1, 1, k)
    gui.draw_switch(MUSIC + vec2(64, 12), 1, "Music", s.music, tint)
    gui.draw_slider(MUSIC_VOLUME + vec2(98, 8), 1, s.music_volume, tint)
    gui.draw_slider(EFFECTS_VOLUME + vec2(98, 8), 1, s.effects_volume, tint)
    gui.draw_button(BACK + vec2(64, 12), 1, "Back", false, tint)
  end
  return true
end

return settings
