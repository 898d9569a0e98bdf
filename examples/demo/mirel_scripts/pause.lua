-- The pause menu over the frozen level, faded in and out by the state
-- transition. P (or "Resume") goes back to the level; Escape (or "Quit to
-- title") ends the game in progress.

local game = require("game")
local play = require("play")
local pause = {}

local PANEL = rect(190, 140, 450, 340)
local RESUME = vec2(256, 230)
local QUIT = vec2(256, 270)
-- A reminder of the rules under the panel, wrapped to its box.
local HINT_BOX = rect(140, 360, 500, 470)
local HINT = "Walk with the arrow keys and gather every gem in the garden. " ..
             "Slimes cost a life: keep clear of them, and every life left at the end " ..
             "is worth bonus points."
local frames = 0
local shot_taken = false

local function resume()
  mfx.snd_play("click.wav")
  states.pop()
end

local function quit()
  mfx.snd_play("click.wav")
  game.say("quit to title")
  states.pop()                 -- back to the level ...
  play.stop()
  states.replace("title")      -- ... which gives way to the title
end

function pause.enter()
  frames = 0
  game.say("state pause")
end

function pause.update()
  sound.update()
  mfx.update()
  frames = frames + 1
  if frames == 10 and not shot_taken then
    shot_taken = true
    game.shot("pause")
  end
  if key.down(key.pause) then
    resume()
  elseif key.down(key.quit) then
    quit()
  end
  return true
end

function pause.render(progress)
  local k = game.shown(progress)
  -- In a transition the level draws itself; when paused, the menu draws it.
  if progress == 0 then play.draw_scene() end
  game.fill(7, game.screen, rgba(0.02, 0.02, 0.1, 0.6 * k))
  game.fill(8, PANEL, rgba(0.3, 0.1, 0.35, 0.95 * k))
  video.draw_text_centered(game.big_font, 9, "Paused", vec2(320, 185), game.fade(game.WHITE, k))
  video.draw_text_box(game.font, 9, HINT, HINT_BOX, game.fade(game.WHITE, k), "center")
  if progress == 0 then
    if gui.button(RESUME, "Resume") then resume() end
    if gui.button(QUIT, "Quit to title") then quit() end
  else
    gui.draw_button(RESUME + vec2(64, 12), 1, "Resume", false, rgba(1, 1, 1, k))
    gui.draw_button(QUIT + vec2(64, 12), 1, "Quit to title", false, rgba(1, 1, 1, k))
  end
  return true
end

return pause
