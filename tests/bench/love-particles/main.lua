-- Particle benchmark, LÖVE 11.4 side: the scene of tarnix-particles with
-- love.graphics.newParticleSystem: 48 systems (an 8 x 6 grid) of up to 1,000
-- particles, 600 per second for good, lifetimes 1.5-2 s, all directions,
-- speeds 20-80, sizes 1 -> 0.5 of the 8 x 8 dot (variant tex) or of a 1 x 1
-- dot (variant cpu), a random start rotation and spin, white fading to
-- transparent orange, alpha blending. One update (dt 1/60) and one draw per
-- system per frame.
-- Arguments key=value after the game folder, or environment variables:
--   variant=tex|cpu (BENCH_VARIANT); shot=/path.png (BENCH_SHOT) saves the first measured frame
-- Output after 100 measured frames (after 120 that fill the systems):
--   "ms_frame_median=... ms_work_median=... frames=100 ms_per_frame=..."
-- ms_work is the wall time of the updates, the draws and love.graphics.present;
-- ms_per_frame is whole frames, unpaced (vsync off, no sleep).
local WARM, MEAS = 120, 100

local function getopt(args, key, env, default)
  for _, a in ipairs(args or {}) do
    local k, v = tostring(a):match("^(%w+)=(.*)$")
    if k == key then return v end
  end
  local e = os.getenv(env or "")
  if e and e ~= "" then return e end
  return default
end

local function median(t)
  local c = {}
  for i = 1, #t do c[i] = t[i] end
  table.sort(c)
  return c[math.floor((#c + 1) / 2)]
end

local systems = {}
local frame = 0
local stamps, work_ms = {}, {}
local SHOT

function love.load(args)
  local variant = getopt(args, "variant", "BENCH_VARIANT", "tex")
  SHOT = getopt(args, "shot", "BENCH_SHOT", nil)
  local image = love.graphics.newImage("dot.png")
  local size = variant == "cpu" and 0.125 or 1
  love.math.setRandomSeed(12345)
  for gy = 0, 5 do
    for gx = 0, 7 do
      local ps = love.graphics.newParticleSystem(image, 1000)
      ps:setEmissionRate(600)
      ps:setEmitterLifetime(-1)
      ps:setParticleLifetime(1.5, 2)
      ps:setDirection(0)
      ps:setSpread(2 * math.pi)
      ps:setSpeed(20, 80)
      ps:setSizes(size, size / 2)
      ps:setRotation(0, 2 * math.pi)
      ps:setSpin(2 * math.pi / 1.75, 4 * math.pi / 1.75)
      ps:setColors(1, 1, 1, 1, 1, 0.25, 0, 0)
      ps:setPosition(50 + gx * 100, 50 + gy * 100)
      ps:start()
      systems[#systems + 1] = ps
    end
  end
  local name, version, vendor, device = love.graphics.getRendererInfo()
  io.write(string.format("renderer: %s | %s | %s | %s\n", name, version, vendor, device))
  io.stdout:flush()
end

-- Stock LÖVE 11.4 love.run without its 1 ms sleep, timing update + draw + present.
function love.run()
  love.load(love.arg.parseGameArguments(arg), arg)
  love.timer.step()
  local getTime = love.timer.getTime
  local lg = love.graphics
  return function()
    love.event.pump()
    for name, a, b, c, d, e, f in love.event.poll() do
      if name == "quit" then return a or 0 end
      love.handlers[name](a, b, c, d, e, f)
    end
    love.timer.step()
    frame = frame + 1
    if frame > WARM then stamps[#stamps + 1] = getTime() end
    if frame == WARM + MEAS + 1 then
      local d = {}
      for k = 2, #stamps do d[#d + 1] = (stamps[k] - stamps[k - 1]) * 1000 end
      local total = 0
      for _, ps in ipairs(systems) do total = total + ps:getCount() end
      io.write(string.format("ms_frame_median=%.3f ms_work_median=%.3f frames=%d ms_per_frame=%.3f particles=%d\n",
        median(d), median(work_ms), MEAS, (stamps[#stamps] - stamps[1]) * 1000 / MEAS, total))
      io.stdout:flush()
      return 0
    end
    local t0 = getTime()
    for _, ps in ipairs(systems) do ps:update(1 / 60) end
    lg.origin()
    lg.clear(lg.getBackgroundColor())
    for _, ps in ipairs(systems) do lg.draw(ps) end
    if SHOT and frame == WARM + 1 then
      lg.captureScreenshot(function(img)
        local f = assert(io.open(SHOT, "wb")); f:write(img:encode("png"):getString()); f:close()
      end)
    end
    lg.present()
    if frame > WARM then work_ms[#work_ms + 1] = (getTime() - t0) * 1000 end
  end
end
