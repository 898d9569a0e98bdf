-- The end of a game: the result, the high-score table (saved with mml) and,
-- when config.mml names a server, the online table (http). Enter, Z,
-- Escape or "Title" go back to the title.

local game = require("game")
local gameover = {}

local TITLE = vec2(256, 420)
local result = { won = false, score = 0, place = nil }
local online = { status = nil, scores = {} }

-- The online table: the score is posted, then the table fetched. Without a
-- server nothing is sent; a server that does not answer leaves "offline".
local function fetch_online(score)
  online = { status = "asking", scores = {} }
  if not game.server then
    online.status = nil
    return
  end
  http.post(game.server, game.name .. " " .. score .. "\n", "text/plain", function() end)
  http.get(game.server, function(status, body)
    if status ~= 200 then
      online.status = "offline"
      game.say("online scores unavailable", status)
      return
    end
    for name, points in body:gmatch("(%S+)%s+(%d+)") do
      online.scores[#online.scores + 1] = { name = name, score = tonumber(points) }
    end
    online.status = "ok"
    game.say("online scores", #online.scores)
  end)
end

-- Called by the level before the change to this state.
function gameover.show(won, score)
  result = { won = won, score = score, place = game.add_score(game.name, score) }
  fetch_online(score)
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
  local left = online.status and 200 or 320
  video.draw_text_centered(game.font, 6, result.place and "A new best score!" or "Best scores",
                           vec2(left, 150), game.fade(game.YELLOW, k))
  game.draw_scores(game.scores, left, 180, 6, white)
  if online.status then
    video.draw_text_centered(game.font, 6, "Online", vec2(440, 150), game.fade(game.YELLOW, k))
    if online.status == "ok" then
      game.draw_scores(online.scores, 440, 180, 6, white)
    else
      video.draw_text_centered(game.font, 6, online.status, vec2(440, 180), white)
    end
  end
  if progress == 0 then
    if gui.button(TITLE, "Title") then states.replace("title") end
  else
    gui.draw_button(TITLE + vec2(64, 12), 1, "Title", false, rgba(1, 1, 1, k))
  end
  return true
end

return gameover
