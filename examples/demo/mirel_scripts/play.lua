-- The level: the hero walks the garden (walls, bushes, rocks and water stop
-- him: tilemap sweeps; ledges let him up but not down: one-way cells), gems
-- and slimes live in a collision world (coldet);
-- a gem or a hit fires an effect (mfx: a sound and particles). P or Escape
-- pauses. The level ends when every gem is found or the last life is lost.

local game = require("game")
local play = {}

local ZOOM = 2                    -- screen pixels per level pixel
local PLAYER_SPEED = 1.5          -- level pixels per frame
local SLIME_SPEED = 0.75
local LIVES = 3
local SAFE_FRAMES = 90            -- no new hit for 1.5 s after one
local GEM_POINTS, LIFE_POINTS = 10, 50
-- Collision masks: the hero meets gems and slimes, gems and slimes never meet.
local GEM_MASK, SLIME_MASK, HERO_MASK = 1, 2, 3

local level                       -- the running level's things, nil when none

-- The things placed in Tiled's object layer, from the objects file that
-- tiled2btm writes beside the map: { kind, centre (level pixels), axis }.
local function read_things()
  local things = {}
  for _, object in ipairs(mml.read("level.objects.mml").childs or {}) do
    if object.name == "object" then   -- not the map's one-way cells or tile properties
      local fields, props = {}, {}
      for _, field in ipairs(object.childs or {}) do
        fields[field.name] = field.value
        if field.name == "properties" then
          for _, p in ipairs(field.childs or {}) do props[p.name] = p.value end
        end
      end
      -- Tiled places an object by its top-left corner, a tile object by its
      -- bottom-left corner.
      local x, y = tonumber(fields.x), tonumber(fields.y)
      local width, height = tonumber(fields.width), tonumber(fields.height)
      if fields.shape == "tile" then y = y - height end
      things[#things + 1] = {
        kind = fields.type,
        centre = vec2(x + width / 2, y + height / 2),
        axis = props.axis,
      }
    end
  end
  return things
end

local function box(centre, half)
  return rect(centre.x - half, centre.y - half, centre.x + half, centre.y + half)
end

-- Moves a square of half size `half` by `offset` until a solid tile stops
-- it, along x then along y, so it slides along walls. Returns the new centre.
local function slide(centre, half, offset)
  local step_x = tilemap.collide_swept(game.map, box(centre, half), vec2(offset.x, 0))
  centre = centre + vec2(step_x.x, 0)
  local step_y = tilemap.collide_swept(game.map, box(centre, half), vec2(0, offset.y))
  return centre + vec2(0, step_y.y)
end

local function to_screen(p)
  return tilemap.world2screen(game.map, game.screen, p)
end

-- Starts a new game: the hero at the start, the gems and slimes in a new
-- collision world. Called before the change to this state, so the
-- transition already shows the level.
function play.start()
  play.stop()
  level = {
    world = coldet.init(32), gems = {}, slimes = {}, score = 0, lives = LIVES,
    safe = 0, flash = 0, frames = 0, ending = nil, found = 0,
  }
  for _, thing in ipairs(read_things()) do
    if thing.kind == "start" then
      level.hero = { pos = thing.centre, walking = false }
    elseif thing.kind == "gem" then
      local gem = { pos = thing.centre, kind = "gem" }
      gem.obj = coldet.new_circle(level.world, gem.pos, 5, GEM_MASK, gem)
      level.gems[#level.gems + 1] = gem
    elseif thing.kind == "slime" then
      local dir = thing.axis == "y" and vec2(0, 1) or vec2(-1, 0)
      local slime = { pos = thing.centre, dir = dir, kind = "slime" }
      slime.obj = coldet.new_circle(level.world, slime.pos, 6, SLIME_MASK, slime)
      level.slimes[#level.slimes + 1] = slime
    end
  end
  level.total = #level.gems
  level.hero.obj = coldet.new_circle(level.world, level.hero.pos, 6, HERO_MASK, level.hero)
  play.follow()
end

-- Ends the running game, if any.
function play.stop()
  if level then coldet.close(level.world) end
  level = nil
end

-- The camera follows the hero without showing anything beyond the map.
function play.follow()
  local columns, rows, tile_w, tile_h = tilemap.size(game.map)
  local half = vec2(game.W / (2 * ZOOM), game.H / (2 * ZOOM))
  local p = level.hero.pos
  tilemap.set_camera(game.map, vec2(clamp(half.x, columns * tile_w - half.x, p.x),
                                    clamp(half.y, rows * tile_h - half.y, p.y)), ZOOM)
end

local function move_hero()
  local hero = level.hero
  local step = vec2()
  if key.pressed(key._left) then step.x = step.x - 1 end
  if key.pressed(key._right) then step.x = step.x + 1 end
  if key.pressed(key._up) then step.y = step.y - 1 end
  if key.pressed(key._down) then step.y = step.y + 1 end
  hero.walking = length(step) > 0
  if hero.walking then
    hero.pos = slide(hero.pos, 6, normalize(step) * PLAYER_SPEED)
  end
  cdobj.set_pos(hero.obj, hero.pos)
end

local function move_slimes()
  for _, slime in ipairs(level.slimes) do
    local want = slime.dir * SLIME_SPEED
    local moved = slide(slime.pos, 7, want)
    if length(moved - slime.pos) < SLIME_SPEED * 0.5 then
      slime.dir = slime.dir * -1       -- blocked: turn round
    end
    slime.pos = moved
    cdobj.set_pos(slime.obj, slime.pos)
  end
end

local function collect(gem)
  level.found = level.found + 1
  level.score = level.score + GEM_POINTS
  mfx.trigger("gem", to_screen(gem.pos))
  game.say("gem", level.found, "of", level.total, "score", level.score)
end

local function hit(slime)
  local hero = level.hero
  level.lives = level.lives - 1
  level.safe = SAFE_FRAMES
  level.flash = 12
  mfx.trigger("hit", to_screen(hero.pos))
  game.say("hit lives", level.lives)
  local away = hero.pos - slime.pos
  away = length(away) > 0.01 and normalize(away) or vec2(-1, 0)
  hero.pos = slide(hero.pos, 6, away * 20)
  cdobj.set_pos(hero.obj, hero.pos)
end

local function meet()
  local taken, hurt = {}, nil
  coldet.process(level.world, function(a, b)
    local one, other = cdobj.userdata(a), cdobj.userdata(b)
    if other == level.hero then one, other = other, one end
    if one ~= level.hero then return true end
    if other.kind == "gem" and not other.taken then
      other.taken = true
      taken[#taken + 1] = other
    elseif other.kind == "slime" and level.safe == 0 and not hurt then
      hurt = other
    end
    return true
  end)
  -- Objects may not be removed while the world runs a callback.
  for _, gem in ipairs(taken) do
    coldet.remove(level.world, gem.obj)
    for i, g in ipairs(level.gems) do
      if g == gem then table.remove(level.gems, i) break end
    end
    collect(gem)
  end
  if hurt then hit(hurt) end
end

local function finish(won)
  if won then level.score = level.score + level.lives * LIFE_POINTS end
  game.say("level", won and "clear" or "lost", "score", level.score)
  level.ending = won and "won" or "lost"
  level.end_frames = 60
end

function play.enter()
  game.say("state play")
end

function play.update()
  sound.update()
  mfx.update()
  particles.update()
  level.frames = level.frames + 1
  if game.tick() then
    play.stop()
    states.pop()
    return true
  end
  if level.frames == 5 and not play.shot_taken then
    play.shot_taken = true
    game.shot("play")
  end
  if level.ending then
    level.end_frames = level.end_frames - 1
    if level.end_frames == 0 then
      require("gameover").show(level.ending == "won", level.score)
      play.stop()
      states.replace("gameover")
    end
    return true
  end
  if key.down(key.pause) or key.down(key.quit) then
    mfx.snd_play("pause.wav")
    states.push("pause")
    return true
  end
  move_hero()
  move_slimes()
  play.follow()
  level.safe = math.max(0, level.safe - 1)
  level.flash = math.max(0, level.flash - 1)
  meet()
  if level.flash == 11 and not play.hit_shot_taken then
    play.hit_shot_taken = true
    game.shot("hit")
  end
  if #level.gems == 0 then
    finish(true)
  elseif level.lives == 0 then
    finish(false)
  end
  return true
end

-- Draws the level as it is (also under the pause menu and in transitions).
function play.draw_scene()
  if not level then return end
  local t = time.s()
  tilemap.render(game.map, game.screen, time.ms())   -- its layers on 0 and 1
  local gem_frame = math.floor(t * 10) % 6
  for _, gem in ipairs(level.gems) do
    sprsheet.draw_anim_centered("gem", gem_frame, 2, to_screen(gem.pos), 0, ZOOM)
  end
  local slime_frame = math.floor(t * 6) % 4
  for _, slime in ipairs(level.slimes) do
    sprsheet.draw_anim_centered("slime", slime_frame, 2, to_screen(slime.pos), 0, ZOOM)
  end
  local hero = level.hero
  if level.safe == 0 or level.safe % 8 < 5 then
    local frame = hero.walking and math.floor(t * 8) % 4 or 0
    sprsheet.draw_anim_centered("hero", frame, 2, to_screen(hero.pos), 0, ZOOM)
  end
  particles.draw()                                   -- layer 3
  if level.flash > 0 then
    game.fill(4, game.screen, rgba(1, 0, 0, 0.35 * level.flash / 12))
  end
  -- the bar at the top: score, lives, gems
  game.fill(5, rect(0, 0, game.W, 36), rgba(0, 0, 0, 0.65))
  video.draw_text(game.font, 6, "Score " .. level.score, vec2(12, 7), game.WHITE)
  for i = 1, LIVES do
    local colour = i <= level.lives and game.WHITE or rgba(0.3, 0.3, 0.3, 0.8)
    sprsheet.draw("heart", 6, rect(270 + 36 * (i - 1), 2, 302 + 36 * (i - 1), 34), colour)
  end
  sprsheet.draw_anim_centered("gem", 0, 6, vec2(540, 18), 0, ZOOM)
  video.draw_text(game.font, 6, string.format("%d / %d", level.found, level.total),
                  vec2(560, 7), game.YELLOW)
end

function play.render()
  play.draw_scene()
  return true
end

function play.close()
  play.stop()
end

return play
