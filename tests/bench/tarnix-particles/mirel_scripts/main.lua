-- Particle benchmark, tarnix side: 48 systems (an 8 x 6 grid) of up to
-- 1,000 particles each, emitting continuously; one particles.update and one
-- particles.draw per frame. The simulated time advances 1/60 s per frame, as
-- on the LÖVE side (love-particles), so both do the same work per frame.
-- Arguments key=value after the program name:
--   variant=tex|cpu   8 x 8 dots, or 1 x 1 dots (cost per particle, not fill rate)
--   shot=PATH         saves a screenshot of the first measured frame
-- Output after 100 measured frames (after 120 frames that fill the systems):
--   "ms_frame_median=... frames=100 ms_per_frame=..." whole frames (the median
--   of the frame clock's steps, and the mean), paced by the event pump
local WARM, MEAS = 120, 100
local VARIANT, SHOT = "tex", nil
for i = 2, #argv do
  local k, v = argv[i]:match("^(%w+)=(.*)$")
  if k == "variant" then VARIANT = v elseif k == "shot" then SHOT = v end
end

video.init(800, 600, "bench particles")
particles.init("", 0)
rand.seed(12345)
for gy = 0, 5 do
  for gx = 0, 7 do particles.spawn(VARIANT, vec2(50 + gx * 100, 50 + gy * 100)) end
end
local sim = 1
particles.update(sim)  -- the first update only records the time

local function median(t)
  local c = {}
  for i = 1, #t do c[i] = t[i] end
  table.sort(c)
  return c[math.floor((#c + 1) / 2)]
end

local frame, t0, last = 0, 0, 0
local steps = {}
states.register("bench", {
  update = function()
    frame = frame + 1
    if frame > WARM + 1 then steps[#steps + 1] = time.ms() - last end
    last = time.ms()
    if frame == WARM + 1 then
      t0 = time.ms()
      if SHOT then video.screenshot(SHOT) end
    elseif frame == WARM + MEAS + 1 then
      print(string.format("ms_frame_median=%.3f frames=%d ms_per_frame=%.3f", median(steps), MEAS,
                          (time.ms() - t0) / MEAS))
      states.pop()
      return true
    end
    sim = sim + 1 / 60
    particles.update(sim)
    return true
  end,
  render = function()
    particles.draw()
    return true
  end,
})
states.push("bench")
function game_close()
  particles.close()
  video.close()
end
