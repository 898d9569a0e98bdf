-- The title: the garden drifting behind the name of the game, three buttons
-- and the best scores. Enter (or Z) plays, Escape quits.

local game = require("game")
local title = {}

local BANNER = rect(120, 40, 520, 130)
local BUTTONS = {
  { pos = vec2(256, 170), text = "Play" },
  { pos = vec2(256, 206), text = "Settings" },
  { pos = vec2(256, 242), text = "Quit" },
}
local frames = 0
local shot_taken = false

function title.init()
  game.fetch_online()
end

local function choose(text)
  mfx.snd_play("click.wav")
  game.say("title", text)
  if text == "Play" then
    require("play").start()
    states.replace("play")
  elseif text == "Settings" then
    states.replace("settings")
  else
    states.pop()  -- the last state: the game ends
  end
end

function title.enter()
  frames = 0
  game.say("state title")
end

function title.update()
  sound.update()
  mfx.update()
  frames = frames + 1
  if frames == 20 and not shot_taken then
    shot_taken = true
    game.shot("title")
  end
  if char.down(13) or key.down(key.a) then
    choose("Play")
  elseif key.down(key.quit) then
    choose("Quit")
  end
  return true
end

function title.render(progress)
  local k = game.shown(progress)
  game.draw_backdrop()
  game.fill(5, BANNER, rgba(0.1, 0.12, 0.35, 0.9 * k))
  game.fill(5, rect(BANNER.l, BANNER.b - 6, BANNER.r, BANNER.b), rgba(1, 0.8, 0.1, k))
  video.draw_text_centered(game.big_font, 6, "Gem Garden", vec2(320, 78), game.fade(game.YELLOW, k))
  video.draw_text_centered(game.font, 6, "a tarnix demo", vec2(320, 110), game.fade(game.GREY, k))
  for _, b in ipairs(BUTTONS) do
    if progress == 0 then
      if gui.button(b.pos, b.text) then choose(b.text) end
    else
      gui.draw_button(b.pos + vec2(64, 12), 1, b.text, false, rgba(1, 1, 1, k))
    end
  end
  local l, r = 200, 440
  if game.online.status then l, r = 120, 520 end
  game.fill(5, rect(l, 290, r, 430), rgba(0, 0, 0, 0.5 * k))
  game.draw_tables("Best scores", 306, 6, k)
  video.draw_text_centered(game.font, 6, "arrows move - P pauses - Esc quits",
                           vec2(320, 460), game.fade(game.GREY, k))
  return true
end

return title
