-- Script-heavy benchmark, tarnix side: N entities (circles of radius 3 in a
-- collision world with cells of 32) each run a small state machine every
-- frame: one coldet.query_circle of radius 16 counts its neighbours, then the
-- state (wander, flee from a crowd, rest) and its timer change, then the
-- entity moves, bounces off the walls and is moved in the world. Each entity
-- is drawn as a 4 x 4 dot tinted by its state. love-entities runs the same
-- scene, the same arithmetic and the same random numbers.
-- Arguments key=value after the program name:
--   n=3000   entities
-- Output after 200 measured frames (after 30 warm-up frames):
--   "ms_update_median=... ms_frame_median=... checksum=... frames=200"
--   ms_update: real time (time.precise) of the state's update, that is the
--   scripts and their queries (not os.clock: that counts the processor time
--   of the whole process, and llvmpipe may still be rasterizing the last
--   frame on its own threads); ms_frame: whole frames by the frame clock,
--   paced to >= 16 ms by the event pump; checksum: the neighbours counted
--   over the measured frames, equal on both sides when both do the same work.
local WARM, MEAS = 30, 200
local N = 3000
for i = 2, #argv do
  local k, v = argv[i]:match("^(%w+)=(.*)$")
  if k == "n" then N = tonumber(v) end
end
local RADIUS, REACH, CELL, CROWD = 3, 16, 32, 8
local WANDER, FLEE, REST = 1, 2, 3
local SPEED = { 1, 2, 0 }

-- Park-Miller LCG, drawn in the same order as love-entities
local seed = 12345
local function rnd() seed = (seed * 16807) % 2147483647; return seed / 2147483647 end

video.init(800, 600, "bench entities")
local dot = tex.load("dot.png")
local TINT = { rgba(0.4, 1, 0.4, 1), rgba(1, 0.3, 0.3, 1), rgba(0.5, 0.5, 1, 1) }
local world = coldet.init(CELL)
local P, VX, VY, S, T, O, COUNT = {}, {}, {}, {}, {}, {}, {}
for i = 1, N do
  P[i] = vec2(rnd() * 800, rnd() * 600)
  local a = rnd() * 2 * math.pi
  VX[i], VY[i] = math.cos(a), math.sin(a)
  S[i], T[i] = WANDER, 30 + i % 60
  O[i] = coldet.new_circle(world, P[i], RADIUS)
end

local query, set_pos = coldet.query_circle, cdobj.set_pos
local checksum = 0

-- One frame of every entity: all queries see the positions filed at the
-- frame's start, then everyone moves.
local function step()
  coldet.process(world)
  for i = 1, N do COUNT[i] = query(world, P[i], REACH) end
  for i = 1, N do
    local n, s, t = COUNT[i], S[i], T[i] - 1
    checksum = checksum + n
    if s == WANDER then
      if n > CROWD then s, t = FLEE, 20
      elseif t <= 0 then s, t = REST, 15 + i % 10 end
    elseif s == FLEE then
      if t <= 0 then s, t = WANDER, 40 + i % 50 end
    elseif t <= 0 then
      s, t = WANDER, 40 + i % 50
      VX[i], VY[i] = VY[i], -VX[i]
    end
    S[i], T[i] = s, t
    local p, speed = P[i], SPEED[s]
    local x, y = p.x + VX[i] * speed, p.y + VY[i] * speed
    if x < 0 or x > 800 then VX[i] = -VX[i]; x = x < 0 and 0 or 800 end
    if y < 0 or y > 600 then VY[i] = -VY[i]; y = y < 0 and 0 or 600 end
    p.x, p.y = x, y
    set_pos(O[i], p)
  end
end

local function median(t)
  local c = {}
  for i = 1, #t do c[i] = t[i] end
  table.sort(c)
  return c[math.floor((#c + 1) / 2)]
end

local frame, last = 0, 0
local updates, frames = {}, {}
states.register("bench", {
  update = function()
    frame = frame + 1
    if frame > WARM + 1 then frames[#frames + 1] = time.ms() - last end
    last = time.ms()
    if frame == WARM + 1 then checksum = 0 end
    if frame == WARM + MEAS + 1 then
      print(string.format("ms_update_median=%.3f ms_frame_median=%.3f checksum=%d frames=%d",
                          median(updates), median(frames), checksum, MEAS))
      states.pop()
      return true
    end
    local c0 = time.precise()
    step()
    if frame > WARM then updates[#updates + 1] = (time.precise() - c0) * 1000 end
    return true
  end,
  render = function()
    local draw = video.draw_rect_centered
    for i = 1, N do draw(dot, 0, P[i], 0, 0.5, TINT[S[i]]) end
    return true
  end,
})
states.push("bench")

function game_close()
  coldet.close(world)
  tex.free(dot)
  video.close()
end
