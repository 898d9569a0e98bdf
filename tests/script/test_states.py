"""The state stack, transitions, per-state time and the states module."""
import re
import unittest

from tarnix_test import GameTest

# Registers states that print every callback as "<state>.<callback>[ <progress>]".
TRACE = """
function traced(name, extra)
  local t = {}
  for _, cb in ipairs({"init", "close", "enter", "leave"}) do
    t[cb] = function() print(name .. "." .. cb) end
  end
  t.update = function() print(name .. ".update") return true end
  t.render = function(p) print(string.format("%s.render %.3f", name, p)) return true end
  for k, v in pairs(extra or {}) do t[k] = v end
  states.register(name, t)
  return t
end
frame = 0
"""


class StatesTest(GameTest):
    def run_trace(self, script):
        run = self.run_game(TRACE + script)
        self.assertEqual(run.code, 0, run.stderr)
        return run, run.stdout.splitlines()

    def test_update_returning_nothing_ends_without_render(self):
        run, out = self.run_trace('traced("a", { update = function() print("a.update") end }) '
                                  'states.push("a")')
        self.assertEqual(out, ["a.init", "a.enter", "a.update", "a.leave", "a.close"])
        self.assertIn("INFO: a.update returned nothing, which ends the game "
                      "(return true to keep running)", run.log_lines())

    def test_only_a_callback_returning_nothing_is_named(self):
        cases = {
            "render = function() end": "INFO: a.render returned nothing, which ends the game",
            "update = function() return false end": None,  # a deliberate end
            "render = function() return false end": None,
        }
        for callback, line in cases.items():
            with self.subTest(callback=callback):
                run = self.run_game('states.register("a", { update = function() return true end, '
                                    'render = function() return true end, %s }) '
                                    'states.push("a")' % callback)
                self.assertEqual(run.code, 0, run.stderr)
                named = [l for l in run.log_lines() if "returned nothing" in l]
                self.assertEqual([l.split(" (")[0] for l in named], [line] if line else [])

    def test_init_that_empties_the_stack(self):
        run, out = self.run_trace("""
            traced("a", { init = function() print("a.init") states.pop() end })
            states.push("a")
        """)
        self.assertEqual(out, ["a.init", "a.leave", "a.close"])
        self.assertIn("WARNING: Entering main loop with empty state stack", run.log)

    def test_stack_cannot_change_inside_leave(self):
        # A full stack whose top pushes from its leave once wrote past the
        # stack; a pop from a leave that a pop triggered made the size -1.
        run = self.run_game('''
            for i = 1, 14 do states.register("s" .. i, { update = function() return true end }) end
            local function try(what, f, ...)
              local ok, e = pcall(f, ...)
              print(what, ok, e and e:gsub("^[^:]+:%d+: ", "") or "")
            end
            states.register("pusher", { leave = function() try("push", states.push, "s1") end })
            states.register("popper", { leave = function() try("pop", states.pop) end })
            states.register("replacer",
                            { leave = function() try("replace", states.replace, "s1") end })
            for i = 1, 14 do states.push("s" .. i) end
            states.push("pusher")
            states.push("s1")          -- 16 states: pusher's leave may not push a 17th
            states.pop() states.pop()
            states.push("popper")
            states.pop()               -- popper's leave may not pop again
            states.push("replacer")
            states.pop()
            print("size", pcall(function() for i = 1, 14 do states.pop() end end))
            print(pcall(states.pop))
        ''' + "\n" + 'states.register("end", { update = function() states.pop() return true end }) '
              'states.push("end")')
        self.assertEqual(run.code, 0, run.stderr)
        refused = "the state stack cannot change while %s.leave runs"
        self.assertEqual(run.stdout.splitlines(), [
            "push\tfalse\tstates.push: " + refused % "pusher",
            "push\tfalse\tstates.push: " + refused % "pusher",  # popped later
            "pop\tfalse\tstates.pop: " + refused % "popper",
            "replace\tfalse\tstates.replace: " + refused % "replacer",
            "size\ttrue",
            "false\tStates stack is already empty!"])
        self.assertNotIn("WARNING", run.log)

    def test_push_with_zero_transition_takes_two_steps(self):
        run, out = self.run_trace("""
            traced("a", { update = function()
              frame = frame + 1
              print("a.update")
              if frame == 1 then states.push("b") end
              return true
            end })
            traced("b", { update = function() print("b.update") return false end })
            states.push("a")
        """)
        self.assertEqual(out, [
            "a.init", "b.init", "a.enter",
            "a.update", "a.leave", "a.render 0.000",  # render of the state that updated
            "b.enter",                                # the step that ends the transition
            "b.update",                               # false: the loop ends
            "b.leave", "a.close", "b.close"])

    def test_replace_by_itself_leaves_and_enters_again(self):
        # Restarting a level: the same name replaces the top, and the state
        # is entered again once the transition ends (also through a pop back
        # onto a copy of itself).
        run, out = self.run_trace("""
            traced("a", { update = function()
              frame = frame + 1
              print("a.update " .. frame)
              if frame == 1 then states.replace("a") end
              if frame == 2 then states.push("a") end
              if frame == 3 then states.pop() end
              return frame < 4
            end, render = function() return true end })
            states.push("a")
        """)
        self.assertEqual(out, [
            "a.init", "a.enter",
            "a.update 1", "a.leave", "a.enter",
            "a.update 2", "a.leave", "a.enter",
            "a.update 3", "a.leave", "a.enter",
            "a.update 4", "a.leave", "a.close"])

    def test_push_from_enter_runs_its_own_transition(self):
        run, out = self.run_trace("""
            traced("a", { update = function()
              frame = frame + 1
              if frame == 1 then states.push("b") end
              return true
            end, render = function() return true end })
            traced("b", { enter = function() print("b.enter") states.push("c") end,
                          render = function() return true end })
            traced("c", { update = function() print("c.update") return false end })
            states.push("a")
        """)
        self.assertEqual(out, [
            "a.init", "b.init", "c.init", "a.enter", "a.leave",
            "b.enter", "b.leave", "c.enter", "c.update",
            "c.leave", "a.close", "b.close", "c.close"])

    def test_transition_progress(self):
        run, out = self.run_trace("""
            states.transition_len = 0.5
            traced("a", { update = function()
              if frame == 0 then states.replace("b") end
              frame = frame + 1
              return true
            end })
            traced("b", { update = function() return false end })
            states.push("a")
        """)
        renders = [float(l.split()[1]) for l in out if l.startswith("b.render")]
        # The first render of a is the ordinary one of the frame that replaced it.
        olds = [float(l.split()[1]) for l in out if l.startswith("a.render")][1:]
        # 16 ms a frame over 0.5 s: the progress rises by 0.032 a frame, from
        # the frame after the replace, until the next would reach 1.
        self.assertEqual(olds, [round(0.032 * k, 3) for k in range(1, 32)])
        self.assertEqual(len(renders), len(olds))
        for old, new in zip(olds, renders):
            self.assertAlmostEqual(new, old - 1.0, places=3)
        # The old state draws first in each frame, and b is entered after the last one.
        first = out.index(next(l for l in out if l.startswith("b.render")))
        self.assertTrue(out[first - 1].startswith("a.render"))
        self.assertEqual(out[out.index("b.enter") - 1][:8], "b.render")

    def test_pop_of_last_state_ends_loop(self):
        run, out = self.run_trace("""
            traced("a", { update = function() print("a.update") states.pop() return true end })
            traced("b")
            states.push("a")
        """)
        self.assertEqual(out, ["a.init", "b.init", "a.enter", "a.update", "a.leave",
                               "a.close", "b.close"])
        self.assertNotIn("WARNING", run.log)

    def test_pop_back_to_lower_state_and_empty_stack_push(self):
        run, out = self.run_trace("""
            traced("a", { update = function()
              frame = frame + 1
              print("a.update " .. frame)
              if frame == 1 then states.push("b") end
              if frame == 2 then states.pop() states.push("c") end  -- empty-stack push
              return true
            end })
            traced("b", { update = function() print("b.update") states.pop() return true end })
            traced("c", { update = function() print("c.update") return false end })
            states.push("a")
        """)
        self.assertEqual(out, [
            "a.init", "b.init", "c.init", "a.enter",
            "a.update 1", "a.leave", "a.render 0.000",
            "b.enter", "b.update", "b.leave", "b.render 0.000",
            "a.enter", "a.update 2", "a.leave", "a.render 0.000",  # pop, then push: no enter
            "c.update", "c.leave", "a.close", "b.close", "c.close"])

    def test_duplicate_registration_replaces_table_and_runs_init_twice(self):
        run, out = self.run_trace("""
            traced("a")
            traced("a", { update = function() print("second") return false end })
            states.push("a")
        """)
        self.assertEqual(out, ["a.init", "a.init", "a.enter", "second", "a.leave", "a.close",
                               "a.close"])

    def test_registration_during_loop_calls_init_at_once(self):
        run, out = self.run_trace("""
            traced("a", { update = function()
              traced("late")
              print("registered")
              return false
            end })
            states.push("a")
        """)
        self.assertEqual(out, ["a.init", "a.enter", "late.init", "registered", "a.leave",
                               "a.close", "late.close"])

    def test_state_time_counts_only_running_time(self):
        # a runs 0.3 s, b runs 0.2 s on top of it, then a runs 0.1 s more.
        run, out = self.run_trace("""
            local banked
            traced("a", { update = function()
              local t = states.time()
              if not banked and t >= 0.3 then states.push("b") end
              if banked and t >= banked + 0.1 then
                print(string.format("end %.3f %.3f %.3f", t, states.time("a"), states.time("b")))
                return false
              end
              return true
            end })
            traced("b", { update = function()
              if states.time() >= 0.2 then
                banked = states.time("a")
                print(string.format("b %.3f %.3f", states.time(), banked))
                states.pop()
              end
              return true
            end })
            traced("never")
            states.push("a")
            print("before loop", states.time("never"))
        """)
        self.assertIn("before loop\t0", out)
        b_time, a_banked = map(float, next(l for l in out if l.startswith("b ")).split()[1:])
        a_total, a_by_name, b_total = map(float,
                                          next(l for l in out if l.startswith("end")).split()[1:])
        # Each mark is met by the first frame at or past it, in steps of 16 ms:
        # b stops at 0.208 s, a at 0.304 s and then at 0.304 + 0.112.
        self.assertEqual((b_time, a_banked), (0.208, 0.304))
        self.assertEqual(a_total, 0.416)
        self.assertEqual(a_by_name, a_total, "the top state by name counts its current run")
        self.assertEqual(b_total, b_time)

    def test_errors(self):
        self.check_errors({
            'states.register("x")':
                "wrong number of arguments provided to states.register; got 1, expected 2",
            'states.push()': "wrong number of arguments provided to states.push; got 0, expected 1",
            'states.push("nope")': "No such state!: 'nope'",
            'states.replace("a", 1)':
                "wrong number of arguments provided to states.replace; got 2, expected 1",
            'states.replace("nope")': "No such state!: 'nope'",
            'states.replace("a")': "Trying to replace the top of empty stack!",
            'states.pop(1)': "wrong number of arguments provided to states.pop; got 1, expected 0",
            'states.pop()': "States stack is already empty!",
            'states.time(1, 2)': "bad args to states.time",
            'states.register("sixteen_chars_xx", {})':
                "state name too long (at most 15 characters): sixteen_chars_xx",
            'states.register("fifteen_chars_x", {})': "ok",
            'fill_registry()': "too many states registered (at most 32)",
            'fill_stack()': "state stack is full (at most 16 states)",
        }, prelude="""
            states.register("a", {})
            function fill_registry()
              for i = 1, 40 do states.register("s" .. i, {}) end
            end
            function fill_stack()
              for i = 1, 20 do states.push("a") end
            end
        """)

    def test_missing_state_table_is_fatal(self):
        run = self.run_game("""
            states.register("a", { update = function() states.storage.a = nil return true end })
            states.push("a")
        """)
        self.assertEqual(run.code, 1)
        self.assertIn("ERROR: Unable to call state func a.render! No such state.", run.log)


if __name__ == "__main__":
    unittest.main()
