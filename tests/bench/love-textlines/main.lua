-- Text benchmark, LÖVE 11.4 side: M strings of 20 characters per frame with
-- love.graphics.print in DejaVu Sans 16 px (the font tarnix-textlines bakes
-- with bftbake), every other string tinted. Same scene as tarnix-textlines.
-- Arguments key=value after the game folder, or environment variables:
--   m=1000 (BENCH_M) strings per frame; shot=/path.png (BENCH_SHOT) saves frame 5
-- Output after 200 measured frames:
--   "ms_frame_median=... ms_draw_present_median=... frames=200 ms_per_frame=..."
-- ms_draw_present is the wall time of love.draw plus love.graphics.present
-- (queue + present); ms_per_frame is whole frames, unpaced (vsync off, no sleep).
local WARM, MEAS = 30, 200
local FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

local function getopt(args, key, env, default)
  for _, a in ipairs(args or {}) do
    local k, v = tostring(a):match("^(%w+)=(.*)$")
    if k == key then return v end
  end
  local e = os.getenv(env or "")
  if e and e ~= "" then return e end
  return default
end

-- Park-Miller LCG, drawn in the same order as tarnix-textlines
local seed = 12345
local function rnd() seed = (seed * 16807) % 2147483647; return seed / 2147483647 end

local M, SHOT
local S, X, Y, R, G, B = {}, {}, {}, {}, {}, {}
local frame = 0
local stamps, draw_ms = {}, {}

local function median(t)
  local c = {}
  for i = 1, #t do c[i] = t[i] end
  table.sort(c)
  return c[math.floor((#c + 1) / 2)]
end

function love.load(args)
  M = tonumber(getopt(args, "m", "BENCH_M", "1000"))
  SHOT = getopt(args, "shot", "BENCH_SHOT", nil)
  -- love.filesystem cannot open absolute paths: read the file with io
  local file = assert(io.open(FONT, "rb"))
  local data = love.filesystem.newFileData(file:read("*a"), "DejaVuSans.ttf")
  file:close()
  love.graphics.setFont(love.graphics.newFont(data, 16))
  local strs = {}
  for k = 0, 15 do strs[k + 1] = string.format("Score %05d HP %05d", k * 4321 % 100000, 10 + k * 7) end
  for j = 0, M - 1 do
    local i = j + 1
    S[i] = strs[(j % 16) + 1]
    X[i], Y[i] = math.floor(rnd() * 640), math.floor(rnd() * 580)
    R[i], G[i], B[i] = 0.5 + 0.5 * rnd(), 0.5 + 0.5 * rnd(), 0.5 + 0.5 * rnd()
  end
  local name, version, vendor, device = love.graphics.getRendererInfo()
  io.write(string.format("renderer: %s | %s | %s | %s\n", name, version, vendor, device))
  io.write(string.format("config: textlines m=%d chars_per_line=%d\n", M, #strs[1]))
  io.stdout:flush()
end

function love.draw()
  local lg = love.graphics
  local print, setColor = lg.print, lg.setColor
  for i = 1, M do
    if i % 2 == 0 then setColor(R[i], G[i], B[i], 1) else setColor(1, 1, 1, 1) end
    print(S[i], X[i], Y[i])
  end
  if SHOT and frame == 5 then
    lg.captureScreenshot(function(img)
      local f = assert(io.open(SHOT, "wb")); f:write(img:encode("png"):getString()); f:close()
    end)
  end
end

-- Stock LÖVE 11.4 love.run without its 1 ms sleep, timing draw + present.
function love.run()
  love.load(love.arg.parseGameArguments(arg), arg)
  love.timer.step()
  local getTime = love.timer.getTime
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
      io.write(string.format("ms_frame_median=%.3f ms_draw_present_median=%.3f frames=%d ms_per_frame=%.3f\n",
        median(d), median(draw_ms), MEAS, (stamps[#stamps] - stamps[1]) * 1000 / MEAS))
      io.stdout:flush()
      return 0
    end
    local t0 = getTime()
    love.graphics.origin()
    love.graphics.clear(love.graphics.getBackgroundColor())
    love.draw()
    love.graphics.present()
    if frame > WARM then draw_ms[#draw_ms + 1] = (getTime() - t0) * 1000 end
  end
end
