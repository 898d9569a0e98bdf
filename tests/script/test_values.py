"""Script values (vec2, rect, rgba, hsva) and the utility modules: lerp,
smoothstep, clamp, hash, rand, log and file."""
import unittest

from tarnix_test import GameTest

END = 'os.exit(0)'


class ValuesTest(GameTest):
    def lua_lines(self, script):
        run = self.run_game(script + "\n" + END)
        self.assertEqual(run.code, 0, run.stderr)
        return run.stdout.splitlines()

    def test_vec2(self):
        out = self.lua_lines("""
            print(tostring(vec2()), tostring(vec2(1.5, -2)))
            local src = {x = 1, y = 2, z = 3}
            local c = vec2(src)
            print(tostring(c), c ~= src, c.z, getmetatable(c) == getmetatable(vec2()))
            print(tostring(vec2(1, 2) * 2), tostring(vec2(1, 2) / 4), tostring(-vec2(1, 2)))
            print(tostring(vec2(1, 2) + vec2(10, 20)), tostring(vec2(1, 2) - {x = 1, y = 1}))
            print(dot(vec2(1, 2), {x = 3, y = 4}), length(vec2(3, 4)), length_sq(vec2(3, 4)))
            print(tostring(normalize(vec2(0, -5))), tostring(rotate(vec2(2, 0), math.pi / 2)))
            print(tostring(vec2(0.1, 100000000000000)))
        """)
        self.assertEqual(out, [
            "vec2(0, 0)\tvec2(1.5, -2)",
            "vec2(1, 2)\ttrue\tnil\ttrue",
            "vec2(2, 4)\tvec2(0.25, 0.5)\tvec2(-1, -2)",
            "vec2(11, 22)\tvec2(0, 1)",
            "11\t5\t25",
            "vec2(0, -1)\tvec2(1.2246467991474e-16, 2)",
            "vec2(0.1, 1e+14)",
        ])

    def test_rect_and_collisions(self):
        out = self.lua_lines("""
            local r = rect(0, 0, 10, 10)
            print(tostring(rect()), tostring(rect(3, 4)), tostring(rect({l=1, t=2, r=3, b=4})))
            print(width(rect(1, 2, 4, 8)), height(rect(1, 2, 4, 8)))
            print(rect_rect_collision(r, rect(10, 10, 20, 20)),
                  rect_rect_collision(r, rect(10.5, 0, 20, 20)))
            print(rect_point_collision(r, vec2(10, 0)), rect_point_collision(r, vec2(-1, 0)))
            print(rect_circle_collision(r, vec2(15, 5), 5), rect_circle_collision(r, vec2(15, 5), 4))
            print(rect_tri_collision(r, vec2(-5, -5), vec2(5, -5), vec2(-5, 5)),
                  rect_tri_collision(r, vec2(20, 20), vec2(30, 20), vec2(20, 30)))
            print(tostring(rect_raycast(r, vec2(-5, 5), vec2(5, 5))),
                  tostring(rect_raycast(r, vec2(-5, 20), vec2(5, 20))))
            print(tostring(segment_intersect(vec2(0, 0), vec2(10, 10), vec2(0, 10), vec2(10, 0))),
                  segment_intersect(vec2(0, 0), vec2(10, 0), vec2(0, 1), vec2(10, 1)))
        """)
        self.assertEqual(out, [
            "rect(0, 0, 0, 0)\trect(3, 4, 0, 0)\trect(1, 2, 3, 4)",
            "3\t6",
            "true\tfalse",
            "true\tfalse",
            "true\tfalse",
            "true\tfalse",
            "vec2(0, 5)\tvec2(5, 20)",
            "vec2(5, 5)\tnil",
        ])

    def test_colours(self):
        out = self.lua_lines("""
            local function s(c) return tostring(c) end
            print(s(rgba(1, 0, 0)), s(hsva(0.5, 1, 1, 0.25)))
            print(s(rgba(1, 1, 1, 1) * 0.5), s(rgba(0.5, 0.5, 0.5, 1) / 2))
            print(s(rgba(0.1, 0.2, 0.3, 0.4) + rgba(1, 1, 1, 1)), s(hsva(0.5, 0.5, 0.5, 1) - hsva(0.5, 0, 0, 1)))
            print(s(to_rgba(hsva(0, 1, 1))), s(to_rgba(hsva(1, 1, 1))), s(to_rgba(hsva(-0.1, 1, 1))))
            print(s(to_rgba(hsva(0.5, 0, 0.7, 0.3))), s(to_rgba(hsva(1/3, 1, 1))))
            print(s(to_hsva(rgba(0, 0, 0, 0.5))), s(to_hsva(rgba(0, 0, 1))), s(to_hsva(rgba(1, 0, 0.5))))
            print(s(to_hsva(rgba(0.5, 0.5, 0.5))))
        """)
        self.assertEqual(out, [
            "rgba(1, 0, 0, 1)\thsva(0.5, 1, 1, 0.25)",
            "rgba(0.5, 0.5, 0.5, 0.5)\trgba(0.25, 0.25, 0.25, 0.5)",
            "rgba(1.1, 1.2, 1.3, 1.4)\thsva(0, 0.5, 0.5, 0)",
            "rgba(1, 0, 0, 1)\trgba(1, 0, 0, 1)\trgba(0, 0, 0, 1)",
            "rgba(0.7, 0.7, 0.7, 0.3)\trgba(0, 1, 0, 1)",
            "hsva(0, 0, 0, 0.5)\thsva(0.66666666666667, 1, 1, 1)\thsva(0.91666666666667, 1, 1, 1)",
            "hsva(0, 0, 0.5, 1)",
        ])

    def test_misc_functions(self):
        out = self.lua_lines("""
            print(lerp(0, 10, 0.25), lerp(0, 10, 2), lerp("1", "3", 0.5))
            print(smoothstep(0, 10, 2), smoothstep(0, 10, 0.5), smoothstep(0, 10, -1))
            local v = lerp(vec2(0, 0), vec2(2, 4), 0.5)
            print(tostring(v), getmetatable(v) == getmetatable(vec2()))
            print(tostring(lerp(rgba(0, 0, 0, 0), {r = 1, g = 1, b = 1, a = 1}, 0.5)))
            print(tostring(lerp(hsva(0, 0, 0, 0), hsva(1, 1, 1, 1), 0.25)))
            print(clamp(0, 1, 5), clamp(0, 1, -5), clamp(0, 1, 0.5))
            print(hash("hello") == hash("hello", 0), hash("hello", 0) ~= hash("hello", 1))
            print(hash(""), math.floor(hash("abc")) == hash("abc"))
        """)
        self.assertEqual(out, [
            "2.5\t20\t2",
            "10\t5\t0",
            "vec2(1, 2)\ttrue",
            "rgba(0.5, 0.5, 0.5, 0.5)",
            "hsva(0.25, 0.25, 0.25, 0.25)",
            "1\t0\t0.5",
            "true\ttrue",
            "0\ttrue",
        ])

    def test_rand(self):
        out = self.lua_lines("""
            local function seq()
              local t = {}
              for i = 1, 5 do t[#t + 1] = rand.int(0, 1000) end
              for i = 1, 3 do t[#t + 1] = string.format("%.6f", rand.float()) end
              t[#t + 1] = string.format("%.6f", rand.float(5, 6))
              return table.concat(t, " ")
            end
            rand.seed(7) local a = seq()
            rand.seed(7) local b = seq()
            print(a == b)
            local ok = true
            for i = 1, 1000 do
              if rand.int(3, 4) ~= 3 then ok = false end
              local x = rand.int(-5, 5)
              if x < -5 or x > 4 then ok = false end
              local f = rand.float(2, 3)
              if f < 2 or f >= 3 then ok = false end
            end
            print(ok, rand.int(9, 9))
            rand.seed(5489)
            print(rand.int(0, 2147483647) == 3499211612 % 2147483647)
        """)
        self.assertEqual(out, ["true", "true\t9", "true"])

    def test_log_writes_text_as_given(self):
        run = self.run_game('log.info("50%s done") log.warning("careful %d")' + "\n" + END)
        self.assertIn("INFO: 50%s done\nWARNING: careful %d\n", run.log)

    def test_check_readers_accept_numeric_strings(self):
        out = self.lua_lines("""
            print(length({x = "3", y = "4"}), tostring(vec2({x = "12", y = 0})))
        """)
        self.assertEqual(out, ["5\tvec2(12, 0)"])

    def test_errors(self):
        wrong = "wrong number of arguments provided to "
        self.check_errors({
            "vec2(1)": "bad argument #1 to 'vec2' (table expected, got number)",
            "vec2(1, 2, 3)": wrong + "vec2",
            "vec2({x = 1})": "bad argument #1 to 'vec2' (number expected in field 'y', got nil)",
            "dot(vec2())": wrong + "dot",
            "length()": wrong + "length",
            "length_sq(1, 2)": wrong + "length_sq",
            "normalize()": wrong + "normalize",
            "rotate(vec2())": wrong + "rotate",
            "2 * vec2(1, 2)": "bad argument #1 to 'vec2.__mul' (table expected, got number)",
            "vec2(1, 2) + 1": "bad argument #2 to 'vec2.__add' (table expected, got number)",
            "rect(1, 2, 3)": wrong + "rect",
            "rect(1, 2, 3, 4, 5)": wrong + "rect",
            "width()": wrong + "width",
            "height(1, 2)": wrong + "height",
            "rect_rect_collision(rect())": wrong + "rect_rect_collision",
            "rect_point_collision(rect())": wrong + "rect_point_collision",
            "rect_circle_collision(rect(), vec2())": wrong + "rect_circle_collision",
            "rect_tri_collision(rect(), vec2(), vec2())": wrong + "rect_tri_collision",
            "rect_raycast(rect(), vec2())": wrong + "rect_raycast",
            "segment_intersect(vec2(), vec2(), vec2())": wrong + "segment_intersect",
            "rgba(1, 2)": wrong + "rgba",
            "hsva(1, 2, 3, 4, 5)": wrong + "hsva",
            "to_rgba()": wrong + "to_rgba",
            "to_hsva(1, 2)": wrong + "to_hsva",
            "lerp(1, 2)": wrong + "lerp",
            "smoothstep(1, 2)": "wrong number of arguments provided for smoothstep",
            "lerp(1, vec2(), 0.5)": "bad arguments provided for lerp/smoothstep",
            "lerp({a = 1}, {a = 2}, 0.5)": "bad arguments provided for lerp/smoothstep",
            "clamp(1, 2)": "wrong number of arguments provided for clamp",
            "clamp(1, 1, 5)": "bad range provided for clamp",
            "hash()": wrong + "hash",
            "hash('a', 1, 2)": wrong + "hash",
            "rand.seed()": wrong + "rand.seed; got 0, expected 1",
            "rand.int(1)": wrong + "rand.int; got 1, expected 2",
            "rand.float(2)": wrong + "rand.float",
            "rand.float(1, 2, 3)": wrong + "rand.float",
            "log.info()": wrong + "log.info; got 0, expected 1",
            "log.warning('a', 'b')": wrong + "log.warning; got 2, expected 1",
            "log.error()": wrong + "log.error; got 0, expected 1",
            "file.exists()": wrong + "file.exists; got 0, expected 1",
            "file.read()": wrong + "file.read; got 0, expected 1",
            "file.write('x')": wrong + "file.write; got 1, expected 2",
        })


if __name__ == "__main__":
    unittest.main()
