-- Text benchmark, tarnix side: the scene of love-textlines (same strings,
-- positions and tints) drawn with video.draw_text in DejaVu Sans 16 px baked
-- by bftbake (dejavu16.bft/.png beside mirel_scripts/).
-- Arguments key=value after the program name, or BENCH_M: m=1000 strings.
-- Output after 200 measured frames: "frames=200 ms_per_frame=..." from the
-- frame clock; frames are paced to at least 16 ms by the engine.
local WARM, MEAS = 30, 200
local M = tonumber(os.getenv("BENCH_M") or "1000")
local SHOT
for i = 2, #argv do
  local k, v = argv[i]:match("^(%w+)=(.*)$")
  if k == "m" then M = tonumber(v) elseif k == "shot" then SHOT = v end
end

-- Park-Miller LCG, drawn in the same order as love-textlines
local seed = 12345
local function rnd() seed = (seed * 16807) % 2147483647; return seed / 2147483647 end

video.init(800, 600, "bench textlines")
local F = font.load("dejavu16.bft")
local strs = {}
for k = 0, 15 do strs[k + 1] = string.format("Score %05d HP %05d", k * 4321 % 100000, 10 + k * 7) end
local S, P, C = {}, {}, {}
local white = rgba(1, 1, 1, 1)
for j = 0, M - 1 do
  local i = j + 1
  S[i] = strs[(j % 16) + 1]
  P[i] = vec2(math.floor(rnd() * 640), math.floor(rnd() * 580))
  local r, g, b = 0.5 + 0.5 * rnd(), 0.5 + 0.5 * rnd(), 0.5 + 0.5 * rnd()
  C[i] = i % 2 == 0 and rgba(r, g, b, 1) or white
end
print(string.format("config: textlines m=%d chars_per_line=%d", M, #strs[1]))

local frame, t0 = 0, 0
local bench = {}
function bench.update()
  frame = frame + 1
  if SHOT and frame == 5 then video.screenshot(SHOT) end
  if frame == WARM + 1 then
    t0 = time.ms()
  elseif frame == WARM + MEAS + 1 then
    print(string.format("frames=%d ms_per_frame=%.3f", MEAS, (time.ms() - t0) / MEAS))
    return false
  end
  return true
end
function bench.render()
  local draw = video.draw_text
  for i = 1, M do draw(F, 0, S[i], P[i], C[i]) end
  return true
end
states.register("bench", bench)
states.push("bench")

function game_close()
  font.free(F)
  video.close()
end
