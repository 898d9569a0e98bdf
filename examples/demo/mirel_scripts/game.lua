-- What every state shares: the screen, the assets, the settings, the saved
-- high scores, the options for automated runs and a few drawing helpers.

local game = {
  W = 640, H = 480,
  screen = rect(0, 0, 640, 480),
  WHITE = rgba(1, 1, 1),
  YELLOW = rgba(1, 0.85, 0.2),
  GREY = rgba(0.75, 0.78, 0.85),
  SAVE = "save.mml",
}

-- "key=value" arguments: shots=1 saves screenshots at fixed points (for the
-- test), seed=N fixes the random numbers.
game.options = {}
for i = 2, #argv do
  local k, v = argv[i]:match("^(%w+)=(.*)$")
  if k then game.options[k] = v end
end

-- Prints one line about what happened (the playthrough test follows them).
function game.say(...)
  print(table.concat({ ... }, " "))
end

-- Saves a screenshot shot-NAME.png of the next frame when shots are asked for.
function game.shot(name)
  if game.options.shots then
    video.screenshot("shot-" .. name .. ".png")
    game.say("shot", name)
  end
end

-- config.mml: { name = value } of its top node's children.
function game.read_config(path)
  local config = {}
  if file.exists(path) then
    for _, node in ipairs(mml.read(path).childs or {}) do
      config[node.name] = node.value
    end
  end
  return config
end

-- The save file: settings and the high-score table (best first).
game.settings = { music = true, music_volume = 0.7, effects_volume = 1 }
game.scores = {}

function game.load_save()
  if not file.exists(game.SAVE) then return end
  for _, node in ipairs(mml.read(game.SAVE).childs or {}) do
    if node.name == "music" then
      game.settings.music = node.value == "on"
    elseif node.name == "music_volume" or node.name == "effects_volume" then
      game.settings[node.name] = tonumber(node.value) or game.settings[node.name]
    elseif node.name == "scores" then
      for _, entry in ipairs(node.childs or {}) do
        game.scores[#game.scores + 1] = { name = entry.childs[1].value,
                                          score = tonumber(entry.value) }
      end
    end
  end
end

function game.write_save()
  local entries = {}
  for i, entry in ipairs(game.scores) do
    entries[i] = { name = "entry", value = entry.score,
                   childs = { { name = "name", value = entry.name } } }
  end
  mml.write({ name = "save", value = "_", childs = {
    { name = "music", value = game.settings.music and "on" or "off" },
    { name = "music_volume", value = string.format("%.2f", game.settings.music_volume) },
    { name = "effects_volume", value = string.format("%.2f", game.settings.effects_volume) },
    { name = "scores", value = "_", childs = #entries > 0 and entries or nil },
  } }, game.SAVE)
end

-- Adds a score to the table (five best kept); returns its place or nil.
function game.add_score(name, score)
  local place = #game.scores + 1
  for i, entry in ipairs(game.scores) do
    if score > entry.score then place = i break end
  end
  if place > 5 then return nil end
  table.insert(game.scores, place, { name = name, score = score })
  game.scores[6] = nil
  game.write_save()
  return place
end

-- Music: one looping stream, paused while switched off.
function game.apply_music()
  sound.set_src_volume(game.music_src, game.settings.music_volume)
  if game.settings.music then sound.resume(game.music_src) else sound.pause(game.music_src) end
end

function game.apply_effects_volume()
  mfx.snd_set_volume(game.settings.effects_volume)
end

-- A plain rectangle in a colour (the packed 8 x 8 white sprite, stretched).
function game.fill(layer, r, colour)
  sprsheet.draw(game.white, layer, r, colour)
end

-- 1 when a state is fully shown, falling to 0 at the far end of a transition.
function game.shown(progress)
  return 1 - math.abs(progress)
end

function game.fade(colour, k)
  return rgba(colour.r, colour.g, colour.b, colour.a * k)
end

-- The level map seen slowly drifting: the title's and the settings' backdrop.
function game.draw_backdrop()
  local t = time.s() * 0.15
  tilemap.set_camera(game.map, vec2(320 + 150 * math.sin(t), 192 + 60 * math.sin(t * 1.3)), 1.5)
  tilemap.render(game.map, game.screen, time.ms())
  game.fill(4, game.screen, rgba(0.05, 0.05, 0.15, 0.55))
end

-- The online table: GET of the configured server, lines "NAME SCORE".
-- Without a server nothing is asked; a server that does not answer leaves
-- the status "offline" and the game goes on.
game.online = { status = nil, scores = {} }

function game.fetch_online()
  if not game.server then return end
  game.online = { status = "asking", scores = {} }
  http.get(game.server, function(status, body)
    local online = { status = "offline", scores = {} }
    if status == 200 then
      for name, points in body:gmatch("(%S+)%s+(%d+)") do
        online.scores[#online.scores + 1] = { name = name, score = tonumber(points) }
      end
      online.status = "ok"
      game.say("online scores", #online.scores)
    else
      game.say("online scores unavailable", status)
    end
    game.online = online
  end)
end

-- Sends a score to the server (POST "NAME SCORE"), then reads the table anew.
function game.post_score(score)
  if not game.server then return end
  http.post(game.server, game.name .. " " .. score .. "\n", "text/plain", function() end)
  game.fetch_online()
end

-- The high-score table from `top`, centred on x.
function game.draw_scores(scores, x, top, layer, colour)
  for i = 1, 5 do
    local entry = scores[i]
    local text = entry and string.format("%d.  %-8s %5d", i, entry.name, entry.score)
                       or string.format("%d.  ---", i)
    video.draw_text_centered(game.font, layer, text, vec2(x, top + (i - 1) * 24), 1, colour)
  end
end

-- The local table under `heading`, and the online one beside it when a
-- server is configured.
function game.draw_tables(heading, top, layer, k)
  local white, yellow = game.fade(game.WHITE, k), game.fade(game.YELLOW, k)
  local left = game.online.status and 220 or 320
  video.draw_text_centered(game.font, layer, heading, vec2(left, top), yellow)
  game.draw_scores(game.scores, left, top + 28, layer, white)
  if game.online.status then
    video.draw_text_centered(game.font, layer, "Online", vec2(420, top), yellow)
    if game.online.status == "ok" then
      game.draw_scores(game.online.scores, 420, top + 28, layer, white)
    else
      video.draw_text_centered(game.font, layer, game.online.status, vec2(420, top + 28), white)
    end
  end
end

return game
