-- Script-heavy benchmark, LÖVE 11.4 side: the scene of tarnix-entities. N
-- entities (circles of radius 3) each run a small state machine every frame:
-- a query counts the neighbours within 16, then the state (wander, flee from
-- a crowd, rest) and its timer change, then the entity moves and bounces off
-- the walls. Each entity is drawn as a 4 x 4 dot tinted by its state.
-- LÖVE has no collision world of its own (love.physics steps bodies, it does
-- not answer a circle query on moved points), so the query is what a LÖVE
-- game writes: a grid of 32-pixel cells in Lua, filled anew once per frame
-- (tarnix's world files its moved objects once per frame in coldet.process),
-- and a query that tests every entity in the cells the query circle's box
-- covers, counting those whose circle overlaps it (touching counts), as
-- coldet.query_circle counts. The checksum of the counts shows both sides
-- found the same neighbours.
-- Arguments key=value after the game folder: n=3000 entities.
-- Output after 200 measured frames (after 30 warm-up frames):
--   "ms_update_median=... ms_frame_median=... checksum=... frames=200"
--   ms_update: real time (love.timer.getTime) of love.update, the scripts
--   and their queries; ms_frame: whole frames, unpaced (vsync off, no sleep).
local WARM, MEAS = 30, 200
local RADIUS, REACH, CELL, CROWD = 3, 16, 32, 8
local WANDER, FLEE, REST = 1, 2, 3
local SPEED = { 1, 2, 0 }
local TINT = { { 0.4, 1, 0.4, 1 }, { 1, 0.3, 0.3, 1 }, { 0.5, 0.5, 1, 1 } }

local function getopt(args, key, default)
  for _, a in ipairs(args or {}) do
    local k, v = tostring(a):match("^(%w+)=(.*)$")
    if k == key then return v end
  end
  return default
end

-- Park-Miller LCG, drawn in the same order as tarnix-entities
local seed = 12345
local function rnd() seed = (seed * 16807) % 2147483647; return seed / 2147483647 end

local function median(t)
  local c = {}
  for i = 1, #t do c[i] = t[i] end
  table.sort(c)
  return c[math.floor((#c + 1) / 2)]
end

local N, dot
local X, Y, VX, VY, S, T, COUNT = {}, {}, {}, {}, {}, {}, {}
local floor = math.floor

-- The grid: cell key -> array of entity indices, with its fill in used[key].
local cells, used = {}, {}
local function key(cx, cy) return cx + cy * 4096 end

local function fill_grid()
  for k in pairs(used) do used[k] = 0 end
  for i = 1, N do
    local k = key(floor(X[i] / CELL), floor(Y[i] / CELL))
    local list = cells[k]
    if not list then list = {}; cells[k] = list; used[k] = 0 end
    local n = used[k] + 1
    used[k], list[n] = n, i
  end
end

local function query(x, y, r)
  local reach = r + RADIUS
  local reach2, count = reach * reach, 0
  for cy = floor((y - reach) / CELL), floor((y + reach) / CELL) do
    for cx = floor((x - reach) / CELL), floor((x + reach) / CELL) do
      local k = key(cx, cy)
      local n = used[k]
      if n and n > 0 then
        local list = cells[k]
        for j = 1, n do
          local e = list[j]
          local dx, dy = X[e] - x, Y[e] - y
          if dx * dx + dy * dy <= reach2 then count = count + 1 end
        end
      end
    end
  end
  return count
end

local checksum = 0

-- One frame of every entity: all queries see the positions at the frame's
-- start, then everyone moves.
local function step()
  fill_grid()
  for i = 1, N do COUNT[i] = query(X[i], Y[i], REACH) end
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
    local speed = SPEED[s]
    local x, y = X[i] + VX[i] * speed, Y[i] + VY[i] * speed
    if x < 0 or x > 800 then VX[i] = -VX[i]; x = x < 0 and 0 or 800 end
    if y < 0 or y > 600 then VY[i] = -VY[i]; y = y < 0 and 0 or 600 end
    X[i], Y[i] = x, y
  end
end

function love.load(args)
  N = tonumber(getopt(args, "n", "3000"))
  dot = love.graphics.newImage("dot.png")
  for i = 1, N do
    X[i], Y[i] = rnd() * 800, rnd() * 600
    local a = rnd() * 2 * math.pi
    VX[i], VY[i] = math.cos(a), math.sin(a)
    S[i], T[i] = WANDER, 30 + i % 60
  end
end

local frame = 0
local stamps, updates = {}, {}

function love.update()
  frame = frame + 1
  if frame > WARM then stamps[#stamps + 1] = love.timer.getTime() end
  if frame == WARM + 1 then checksum = 0 end
  if frame == WARM + MEAS + 1 then
    local d = {}
    for k = 2, #stamps do d[#d + 1] = (stamps[k] - stamps[k - 1]) * 1000 end
    io.write(string.format("ms_update_median=%.3f ms_frame_median=%.3f checksum=%d frames=%d\n",
                           median(updates), median(d), checksum, MEAS))
    io.stdout:flush()
    love.event.quit()
    return
  end
  local c0 = love.timer.getTime()
  step()
  if frame > WARM then updates[#updates + 1] = (love.timer.getTime() - c0) * 1000 end
end

function love.draw()
  local lg = love.graphics
  local draw, setColor = lg.draw, lg.setColor
  for i = 1, N do
    local c = TINT[S[i]]
    setColor(c[1], c[2], c[3], c[4])
    draw(dot, X[i], Y[i], 0, 0.5, 0.5, 4, 4)
  end
end

-- Stock LÖVE 11.4 love.run without its 1 ms sleep.
function love.run()
  love.load(love.arg.parseGameArguments(arg), arg)
  love.timer.step()
  local lg = love.graphics
  return function()
    love.event.pump()
    for name, a, b, c, d, e, f in love.event.poll() do
      if name == "quit" then return a or 0 end
      love.handlers[name](a, b, c, d, e, f)
    end
    love.timer.step()
    love.update()
    lg.origin()
    lg.clear(lg.getBackgroundColor())
    love.draw()
    lg.present()
  end
end
