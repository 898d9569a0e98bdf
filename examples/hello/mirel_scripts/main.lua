-- Hello, the first tarnix game: the arrow keys move the blob, Z beeps, a click
-- on the target scores, Escape quits. Music loops in the background.

local WIDTH, HEIGHT = 640, 480
local SPEED = 4

-- Options for automated runs: frames=N quits after N frames, shot=FILE saves
-- a screenshot of the last frame.
local options = {}
for i = 2, #argv do
  local k, v = argv[i]:match("^(%w+)=(.*)$")
  if k then options[k] = v end
end
local max_frames = tonumber(options.frames)
local frame = 0

video.init(WIDTH, HEIGHT, "tarnix: hello")
sound.init()

local assets = {
  player = tex.load("player.png"),
  target = tex.load("target.png"),
  font = font.load("hello.bft"),
  blip = sound.load_sample("blip.wav"),
  music = sound.load_stream("music.ogg"),
}

local player = vec2(WIDTH / 2, HEIGHT / 2 + 60)
local target = { centre = vec2(480, 150), radius = 32, hits = 0, flash = 0 }
local WHITE, GREY = rgba(1, 1, 1, 1), rgba(0.7, 0.7, 0.75, 1)

local function move_player()
  local step = vec2()
  if key.pressed(key._left) then step.x = step.x - 1 end
  if key.pressed(key._right) then step.x = step.x + 1 end
  if key.pressed(key._up) then step.y = step.y - 1 end
  if key.pressed(key._down) then step.y = step.y + 1 end
  if length(step) > 0 then player = player + normalize(step) * SPEED end
  player.x = clamp(16, WIDTH - 16, player.x)
  player.y = clamp(16, HEIGHT - 16, player.y)
end

local function hovering_target()
  return length(mouse.pos() - target.centre) <= target.radius
end

local play = {}

function play.enter()
  sound.play(assets.music, true)
end

function play.update()
  sound.update()
  move_player()
  if key.down(key.a) then sound.play(assets.blip) end
  if mouse.down(mouse.primary) and hovering_target() then
    target.hits = target.hits + 1
    target.flash = 12
    sound.play(assets.blip)
  end
  target.flash = math.max(0, target.flash - 1)
  frame = frame + 1
  if options.shot and frame == max_frames then video.screenshot(options.shot) end
  if key.down(key.quit) or (max_frames and frame > max_frames) then states.pop() end
  return true
end

function play.render()
  local spin = time.s() * 0.8
  local tint = rgba(0.9, 0.35, 0.3, 1)
  if target.flash > 0 then
    tint = WHITE
  elseif hovering_target() then
    tint = rgba(1, 0.85, 0.2, 1)
  end
  video.draw_rect_centered(assets.target, 0, target.centre, spin, 1 + target.flash * 0.03, tint)
  video.draw_rect_centered(assets.player, 1, player, 0, 2, rgba(0.4, 0.8, 1, 1))
  video.draw_text(assets.font, 2, string.format("fps: %d", time.fps()), vec2(10, 8), WHITE)
  video.draw_text(assets.font, 2, string.format("hits: %d", target.hits), vec2(10, 30), WHITE)
  video.draw_text_centered(assets.font, 2, "arrows move - Z beeps - click the target - Esc quits",
                           vec2(WIDTH / 2, HEIGHT - 20), GREY)
  return true
end

states.register("play", play)
states.push("play")

function game_close()
  sound.free(assets.music)
  sound.free(assets.blip)
  font.free(assets.font)
  tex.free(assets.target)
  tex.free(assets.player)
  sound.close()
  video.close()
end
