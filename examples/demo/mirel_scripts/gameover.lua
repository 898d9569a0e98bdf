-- The end of a game: the result and the high-score tables (the score is
-- saved, and posted when config.mml names a server). Enter, Z, Escape or
-- "Title" go back to the title.

local game = require("game")
local gameover = {}

local TITLE = vec2(256, 420)
local result = { won = false, score = 0, place = nil }
-- Called by the level before the change to this state.
function gameover.show(won, score)
  result = { won = won, score = score, place = game.add_score(game.name, score) }
  game.post_score(score)
end

function gameover.enter()
  game.say("state gameover")
  if result.won then mfx.trigger("win", vec2(320, 470)) end
end

function gameover.update()
  sound.update()
  mfx.update()
  particles.update()
  if char.down(13) or key.down(key.a) or key.down(key.quit) then
    states.replace("title")
  end
  return true
end

function gameover.render(progress)
  local k = game.shown(progress)
  local white = game.fade(game.WHITE, k)
  game.fill(0, game.screen, rgba(0.12, 0.05, 0.18, k))
  particles.draw()
  video.draw_text_centered(game.big_font, 6, result.won and "Garden cleared!" or "Game over",
                           vec2(320, 50), game.fade(game.YELLOW, k))
  video.draw_text_centered(game.font, 6, "Score " .. result.score, vec2(320, 100), white)
  game.draw_tables(result.place and "A new best score!" or "Best scores", 150, 6, k)
  if progress == 0 then
    if gui.button(TITLE, "Title") then states.replace("title") end
  else
    gui.draw_button(TITLE + vec2(64, 12), 1, "Title", false, rgba(1, 1, 1, k))
  end
  return true
end

return gameover
