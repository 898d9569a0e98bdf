"""The coldet and cdobj modules: worlds, objects, queries, casts, process
callbacks, their messages, stale handles, errors inside callbacks, released
references, and a small game scene."""
import unittest

from tarnix_test import END_GAME, GameTest

PRELUDE = """
w = coldet.init(32)
other = coldet.init(32)
o = coldet.new_circle(w, vec2(10, 10), 5)
box = coldet.new_aabb(w, rect(0, 0, 20, 20), 1, "box")
foreign = coldet.new_circle(other, vec2(0, 0), 1)
gone = coldet.new_circle(w, vec2(100, 100), 1)
coldet.remove(w, gone)
closed = coldet.init(16)
orphan = coldet.new_aabb(closed, rect(0, 0, 1, 1))
coldet.close(closed)
"""


def count_message(name, got, expected):
    return "wrong number of arguments provided to %s; got %d, expected %d" % (name, got, expected)


class ColdetMessages(GameTest):
    def test_argument_messages(self):
        table = {
            "coldet.init()": "bad argument #1 to 'coldet.init' (number expected, got no value)",
            "coldet.init('x', 1)": "bad argument #1 to 'coldet.init' (number expected, got string)",
            "coldet.init(32, 0)": "bad args to coldet.init",
            "coldet.init(32, 0, 0, 0)": "bad args to coldet.init",
            "coldet.init(0)": "bad argument #1 to 'coldet.init' (positive cell size expected, got 0)",
            "coldet.init(8, -1, 0)":
                "bad argument #2 to 'coldet.init' (non-negative number expected, got -1)",
            "coldet.init(10, 15, 0)": "coldet.init: a wrapped width of 15 is shorter than two "
                                      "cells of 10 and not a whole number of cells",
            "coldet.init(10, 0, 5)": "coldet.init: a wrapped height of 5 is shorter than two "
                                     "cells of 10 and not a whole number of cells",
            "coldet.init(30, 100, 15)": "coldet.init: a wrapped height of 15 is shorter than two "
                                        "cells of 50 and not a whole number of cells",
            "coldet.init(30, 100, 140)":
                "coldet.init: width 100 and height 140 cannot both wrap with cells of 30",
            "coldet.close()": count_message("coldet.close", 0, 1),
            "coldet.close(1)": "bad argument #1 to 'coldet.close' (world handle expected, got number)",
            "coldet.close(o)":
                "bad argument #1 to 'coldet.close' (world handle expected, got userdata)",
            "coldet.new_circle(w, vec2(1, 1))": "bad args to coldet.new_circle",
            "coldet.new_circle(w, {x = 1}, 2)": "bad args to coldet.new_circle",
            "coldet.new_circle(w, vec2(1, 1), 2, 1, 2, 3)": "bad args to coldet.new_circle",
            "coldet.new_circle(w, vec2(1, 1), 'r')":
                "bad argument #3 to 'coldet.new_circle' (number expected, got string)",
            "coldet.new_circle(w, vec2(1, 1), 1, 2^32)":
                "bad argument #4 to 'coldet.new_circle' (integer -2147483648-4294967295 "
                "expected, got 4294967296)",
            "coldet.new_aabb(w)": "bad args to coldet.new_aabb",
            "coldet.new_aabb(w, vec2(1, 1))": "bad args to coldet.new_aabb",
            "coldet.remove(w)": count_message("coldet.remove", 1, 2),
            "coldet.query_circle(w, vec2(0, 0))": "bad args to coldet.query_circle",
            "coldet.query_circle(w, 1, 2)": "bad args to coldet.query_circle",
            "coldet.query_aabb(w)": "bad args to coldet.query_aabb",
            "coldet.query_aabb(w, vec2(0, 0))": "bad args to coldet.query_aabb",
            "coldet.cast_segment(w, vec2(0, 0))": "bad args to coldet.cast_segment",
            "coldet.cast_segment(w, vec2(0, 0), 5)": "bad args to coldet.cast_segment",
            "coldet.cast_segment(w, vec2(0, 0), vec2(1/0, 0))":
                "bad segment passed to coldet.cast_segment",
            "coldet.cast_segment(w, vec2(0/0, 0), vec2(1, 0))":
                "bad segment passed to coldet.cast_segment",
            "coldet.cast_segment(w, vec2(0, 0), vec2(0, 1e39))":
                "bad segment passed to coldet.cast_segment",
            "coldet.cast_segment(w, vec2(-1e30, 0), vec2(1e30, 0))":
                "bad segment passed to coldet.cast_segment",
            "coldet.process()": "bad args to coldet.process",
            "coldet.process(w, nil, 1)": "bad args to coldet.process",
            "cdobj.set_pos(o)": count_message("cdobj.set_pos", 1, 2),
            "cdobj.set_pos(o, 1)": "bad second arg to cdobj.set_pos",
            "cdobj.move(o, {})": "bad second arg to cdobj.move",
            "cdobj.move(o, 1, 2)": count_message("cdobj.move", 3, 2),
            "cdobj.set_size(o)": "bad args to cdobj.set_size",
            "cdobj.set_size(o, 1, 2, 3)": "bad args to cdobj.set_size",
            "cdobj.set_mask(o, 'x')":
                "bad argument #2 to 'cdobj.set_mask' (number expected, got string)",
            "cdobj.pos(w)": "bad argument #1 to 'cdobj.pos' (object handle expected, got userdata)",
            # Stale and foreign handles.
            "cdobj.pos(gone)": "invalid object handle passed to cdobj.pos",
            "coldet.remove(w, gone)": "invalid object handle passed to coldet.remove",
            "cdobj.mask(orphan)": "invalid object handle passed to cdobj.mask",
            "coldet.query_circle(closed, vec2(0, 0), 1)":
                "invalid world handle passed to coldet.query_circle",
            "coldet.close(closed)": "invalid world handle passed to coldet.close",
            "coldet.remove(w, foreign)": "object of another world passed to coldet.remove",
            # A number as the last argument is also the callback.
            "coldet.query_aabb(w, rect(500, 500, 501, 501), 3)": "ok",
            "coldet.query_aabb(w, rect(0, 0, 1, 1), 3)": "attempt to call a number value",
            # The world cannot change under its own walk.
            "coldet.process(w, function(a, b) coldet.remove(w, a) end)":
                "coldet.remove: the world cannot change while its callback runs",
            "coldet.query_circle(w, vec2(10, 10), 1, function(x) coldet.new_circle(w, vec2(0, 0), 1) end)":
                "coldet.new_circle: the world cannot change while its callback runs",
            "coldet.query_circle(w, vec2(10, 10), 1, function(x) coldet.process(w) end)":
                "coldet.process: the world cannot change while its callback runs",
            # a query inside a process callback leaves the world guarded
            "coldet.process(w, function(a, b) coldet.query_circle(w, vec2(0, 0), 1) "
            "coldet.remove(w, a) end)":
                "coldet.remove: the world cannot change while its callback runs",
        }
        for name in ("is_circle", "is_aabb", "pos", "size", "rect", "userdata", "mask"):
            table["cdobj.%s()" % name] = count_message("cdobj." + name, 0, 1)
            table["cdobj.%s(o, 1)" % name] = count_message("cdobj." + name, 2, 1)
        for name in ("set_userdata", "set_mask"):
            table["cdobj.%s(o)" % name] = count_message("cdobj." + name, 1, 2)
        self.check_errors(table, prelude=PRELUDE)


class ColdetBehaviour(GameTest):
    def run_lines(self, lua):
        run = self.run_game(lua + END_GAME)
        self.assert_clean_exit(run)
        return run.stdout.splitlines()

    def test_wrapping_worlds_answer_far_and_huge_requests(self):
        # A cast to a far end once never returned, and a query larger than
        # the world reported each object once per copy of the world it
        # covered (taking seconds for a radius of a million).
        out = self.run_lines("""
            local w = coldet.init(32, 320, 320)
            for i = 1, 8 do coldet.new_circle(w, vec2(i * 37, i * 29), 6, -1, i) end
            coldet.new_aabb(w, rect(100, 200, 140, 210), -1, "box")
            for _, radius in ipairs({100, 1000, 1e6}) do
              local seen, twice = {}, 0
              local n = coldet.query_circle(w, vec2(5, 5), radius, function(o)
                local id = cdobj.userdata(o)
                if seen[id] then twice = twice + 1 end
                seen[id] = true
              end)
              print("circle", radius, n, twice)
            end
            print("box", coldet.query_aabb(w, rect(-1e6, -1e6, 1e6, 1e6)))
            local p, hit = coldet.cast_segment(w, vec2(0, 205), vec2(1e9, 205))
            print("far", p.x, p.y, cdobj.userdata(hit))
            print("far miss", #{coldet.cast_segment(w, vec2(0, 1), vec2(1e9, 3e8), 0)})
            coldet.close(w)
        """)
        self.assertEqual(out, ["circle\t100\t3\t0", "circle\t1000\t9\t0",
                               "circle\t1000000\t9\t0", "box\t9", "far\t100\t205\tbox",
                               "far miss\t1"])

    def test_objects_and_queries(self):
        out = self.run_lines("""
            local w = coldet.init(32)
            local c = coldet.new_circle(w, vec2(10, 10), 5)
            print("circle", cdobj.is_circle(c), cdobj.is_aabb(c), cdobj.mask(c), cdobj.userdata(c))
            print("size", cdobj.size(c))
            local r = cdobj.rect(c)
            print("rect", r.l, r.t, r.r, r.b)
            local b = coldet.new_aabb(w, rect(40, 0, 60, 10), 3, "crate")
            print("box", cdobj.is_aabb(b), cdobj.mask(b), cdobj.userdata(b), cdobj.size(b))
            cdobj.set_size(b, 30)
            print("width only", cdobj.size(b))
            local names = {}
            local n = coldet.query_aabb(w, rect(0, 0, 100, 100), function(o)
              names[#names + 1] = cdobj.userdata(o) or "circle"
            end)
            table.sort(names)
            print("all", n, table.concat(names, ","))
            print("mask 4", coldet.query_aabb(w, rect(0, 0, 100, 100), 4, function() end))
            print("circle query", coldet.query_circle(w, vec2(10, 10), 1))
            -- cast: two results on a hit, the end point alone on a miss
            local p, hit = coldet.cast_segment(w, vec2(-50, 10), vec2(100, 10))
            print("cast", p.x, p.y, cdobj.userdata(hit) or "circle")
            local results = {coldet.cast_segment(w, vec2(0, 90), vec2(50, 90))}
            print("miss", #results, results[1].x, results[1].y)
            -- two moves before a process: the second only
            cdobj.move(c, vec2(100, 0))
            cdobj.move(c, vec2(1, 2))
            coldet.process(w)
            local pos = cdobj.pos(c)
            print("moved", pos.x, pos.y)
            cdobj.set_pos(c, vec2(200, 200))
            coldet.process(w)
            print("set", coldet.query_circle(w, vec2(200, 200), 1))
            cdobj.set_mask(c, -1)
            print("mask", cdobj.mask(c))
            cdobj.set_userdata(c, {name = "ball"})
            print("userdata", cdobj.userdata(c).name)
            cdobj.set_userdata(c, nil)
            print("cleared", cdobj.userdata(c))
            -- two handles of one object are different values
            local h1, h2
            coldet.query_circle(w, vec2(200, 200), 1, function(o) h1 = o end)
            coldet.query_circle(w, vec2(200, 200), 1, function(o) h2 = o end)
            print("handles", h1 == h2, h1 ~= nil)
            coldet.close(w)
            -- wrapping only vertically
            local v = coldet.init(32, 0, 480)
            local o = coldet.new_aabb(v, rect(-40, 490, -30, 500))
            pos = cdobj.pos(o)
            print("wrapped", pos.x, pos.y)
            coldet.close(v)
        """)
        self.assertEqual(out, [
            "circle\ttrue\tfalse\t-1\tnil",
            "size\t5",
            "rect\t5\t5\t15\t15",
            "box\ttrue\t3\tcrate\t20\t10",
            "width only\t30\t10",
            "all\t2\tcircle,crate",
            "mask 4\t1",
            "circle query\t1",
            "cast\t5\t10\tcircle",
            "miss\t1\t50\t90",
            "moved\t11\t12",
            "set\t1",
            "mask\t-1",
            "userdata\tball",
            "cleared\tnil",
            "handles\tfalse\ttrue",
            "wrapped\t-40\t10",
        ])

    def test_process_reports_pairs_once_and_survives_callback_errors(self):
        out = self.run_lines("""
            local w = coldet.init(16, 160, 160)
            local function add(name, x, y) return coldet.new_circle(w, vec2(x, y), 4, -1, name) end
            add("a", 10, 10) add("b", 15, 10)            -- inside one cell
            add("c", 30, 40) add("d", 34, 46)            -- across a border
            add("e", 158, 80) add("f", 2, 80)            -- across the wrap
            coldet.new_aabb(w, rect(100, 100, 150, 150), -1, "big")
            add("g", 149, 149)                            -- the far corner of a large box
            local function pairs_of()
              local seen = {}
              coldet.process(w, function(a, b)
                local p = {cdobj.userdata(a), cdobj.userdata(b)}
                table.sort(p)
                seen[#seen + 1] = table.concat(p, "")
              end)
              table.sort(seen)
              return table.concat(seen, " ")
            end
            print(pairs_of())
            print(pairs_of())
            -- an error in the callback stops process and reaches the caller
            local ok, err = pcall(coldet.process, w, function() error("boom") end)
            print(ok, err:match("boom") ~= nil)
            print(pcall(coldet.query_circle, w, vec2(10, 10), 50, function() error("bang", 0) end))
            -- the world is whole: it still finds every pair and can change
            print(pairs_of())
            local extra = add("h", 12, 12)
            coldet.remove(w, extra)
            print(pairs_of())
            coldet.close(w)
        """)
        self.assertEqual(out[0], "ab bigg cd ef")
        self.assertEqual(out[1], out[0])
        self.assertEqual(out[2], "false\ttrue")
        self.assertEqual(out[3], "false\tbang")
        self.assertEqual(out[4], out[0])
        self.assertEqual(out[5], out[0])

    def test_references_are_released(self):
        # Thousands of objects with table userdata, removed one by one or
        # dropped with their world: the registry does not grow.
        out = self.run_lines("""
            local function round()
              local w = coldet.init(8)
              local objs = {}
              for i = 1, 2000 do
                objs[i] = coldet.new_circle(w, vec2(i % 50, i / 50), 1, -1, {i})
              end
              for i = 1, 1000 do coldet.remove(w, objs[i]) end
              for i = 1001, 1500 do cdobj.set_userdata(objs[i], {i}) end
              coldet.close(w)
            end
            round()
            collectgarbage("collect")
            local before = collectgarbage("count")
            for i = 1, 30 do round() end
            collectgarbage("collect")
            local after = collectgarbage("count")
            print(after - before < 64)
        """)
        self.assertEqual(out, ["true"])

    def test_a_dropped_world_is_closed_when_collected(self):
        # Worlds never closed, with objects and references, left to the
        # collector: their grids and pools go with them (no leak at exit).
        out = self.run_lines("""
            for i = 1, 20 do
              local w = coldet.init(8, 64, 64)
              for j = 1, 100 do coldet.new_circle(w, vec2(j % 60, j / 2), 1, -1, {j}) end
            end
            collectgarbage("collect")
            local w = coldet.init(8)
            local o = coldet.new_aabb(w, rect(0, 0, 4, 4))
            w = nil
            collectgarbage("collect")  -- o anchors its world
            print(cdobj.size(o))
        """)
        self.assertEqual(out, ["4\t4"])

    def test_game_scene(self):
        # A player sweeps right through a row of coins over several frames;
        # process picks them up, a wall stops the player, a cast looks ahead.
        out = self.run_lines("""
            local w = coldet.init(32)
            local player = coldet.new_aabb(w, rect(0, 100, 20, 120), 1, "player")
            local coins = {}
            for i = 1, 5 do
              coins[i] = coldet.new_circle(w, vec2(40 + i * 30, 110), 6, 1, "coin" .. i)
            end
            local wall = coldet.new_aabb(w, rect(260, 0, 280, 300), 1, "wall")
            local picked, hit_wall, frames = {}, false, 0
            states.register("play", {
              update = function()
                frames = frames + 1
                local eye = cdobj.pos(player) + vec2(21, 10)
                local p, ahead = coldet.cast_segment(w, eye, eye + vec2(400, 0))
                if frames == 1 then print("ahead", cdobj.userdata(ahead)) end
                if not hit_wall then cdobj.move(player, vec2(12, 0)) end
                coldet.process(w, function(a, b)
                  local na, nb = cdobj.userdata(a), cdobj.userdata(b)
                  local other, ob = nb, b
                  if nb == "player" then other, ob = na, a end
                  if other == "wall" then hit_wall = true
                  elseif other and other:sub(1, 4) == "coin" and not picked[other] then
                    picked[other] = true
                    picked[#picked + 1] = other
                  end
                end)
                for i, c in ipairs(coins) do
                  if c and picked["coin" .. i] then coldet.remove(w, c) coins[i] = false end
                end
                if hit_wall then
                  print("picked", table.concat(picked, ","))
                  print("stopped at", cdobj.pos(player).x >= 240, frames < 40)
                  coldet.close(w)
                  states.pop()
                end
                return true
              end,
            })
            states.push("play")
        """.replace(END_GAME, ""))
        self.assertEqual(out, ["ahead\tcoin1", "picked\tcoin1,coin2,coin3,coin4,coin5",
                               "stopped at\ttrue\ttrue"])


if __name__ == "__main__":
    unittest.main()
