-- Gem Garden, the tarnix demo: collect the gems of the garden and keep away
-- from the slimes. Arrow keys move, P pauses, Escape goes back / quits.
--
-- Every module takes part: states with transitions, the window and sprites
-- (sprsheet, packed by sprpack), the level (tilemap, converted from Tiled by
-- tiled2btm), collision (tilemap sweeps for walls, a coldet world for gems
-- and slimes), particles and mfx effects, streamed music, bitmap fonts, the
-- GUI, the high-score table (mml), an optional online table (http).

io.stdout:setvbuf("line")
local game = require("game")

game.config = game.read_config("config.mml")
local seed = tonumber(game.options.seed or game.config.seed)
rand.seed(seed or time.ms())
game.name = game.config.name or "you"
game.server = game.config.server
game.load_save()

video.init_exr(game.W, game.H, game.W, game.H, "Gem Garden - tarnix demo", false)
sound.init()
sprsheet.init("sprites.mml")
game.white = sprsheet.get_handle("white")
game.font = font.load("fonts/hud.bft", "fonts/")
game.big_font = font.load("fonts/title.bft", "fonts/")
-- The level and its one-way ledges, listed by tiled2btm in the objects file.
game.map = tilemap.load("level.btm", "level.objects.mml")
particles.init("fx/", 6)
mfx.init("effects.mml")
game.apply_effects_volume()
-- The widgets go above the pause menu's dim layer (7) and panels (8, 9).
local style = gui.default_style("gui/")
style.first_layer, style.second_layer, style.text_layer = 10, 11, 12
gui.init(style)
game.music = sound.load_stream("music.ogg")
game.music_src = sound.play(game.music, true)
game.apply_music()

states.transition_len = 0.3
for _, name in ipairs({ "title", "settings", "play", "pause", "gameover" }) do
  states.register(name, require(name))
end
if game.options.start == "play" then
  require("play").start()
  states.push("play")
else
  states.push("title")
end

function game_close()
  gui.close()
  mfx.close()
  particles.close()
  sound.free(game.music)
  tilemap.free(game.map)
  font.free(game.big_font)
  font.free(game.font)
  sprsheet.close()
  sound.close()
  video.close()
end
