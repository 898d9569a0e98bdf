"""The mml module: MML text from files and strings as {name, value, childs}
tables and back, its messages, and its behaviour on hostile tables."""
import unittest

from tarnix_test import GameTest

END = 'os.exit(0)'

# A state that ends the game cleanly after one frame, so that the memory
# report runs (os.exit would skip it).
ONE_FRAME = """
states.register("s", { update = function() states.pop() return true end })
states.push("s")
"""

# Lua helpers: a deep comparison of node tables and a chain of nested nodes.
HELPERS = r"""
function same(a, b)
  if a.name ~= b.name or a.value ~= b.value then return false end
  if (a.childs == nil) ~= (b.childs == nil) then return false end
  if a.childs == nil then return true end
  if #a.childs ~= #b.childs then return false end
  for i = 1, #a.childs do
    if not same(a.childs[i], b.childs[i]) then return false end
  end
  return true
end

-- A node table `levels` levels deep (the top node is level 1).
function chain(levels)
  local top = {name = "n", value = "1"}
  local node = top
  for i = 2, levels do
    local child = {name = "n", value = tostring(i)}
    node.childs = {child}
    node = child
  end
  return top
end

-- The same as MML text.
function chain_text(levels)
  local parts = {}
  for i = 1, levels do parts[#parts + 1] = "(n " .. i .. " " end
  for i = 1, levels do parts[#parts + 1] = ")" end
  return table.concat(parts)
end

function depth(node)
  local d = 1
  while node.childs do node = node.childs[1] d = d + 1 end
  return d
end
"""

# Names and values that need quotes or escapes to read back as written.
TRICKY = r"""
tricky = {name = "root", value = "_", childs = {
  {name = "a b", value = "say \"hi\""},
  {name = "tab\there", value = "line\nbreak\r\n", childs = {
    {name = "back\\slash", value = "(paren) # hash"},
    {name = "bell\b", value = "form\ffeed"},
  }},
  {name = "empty value", value = ""},
  {name = "utf8 \195\169", value = "\"\\\""},
}}
"""


class MMLTest(GameTest):
    def lua_lines(self, script, files=None):
        run = self.run_game(HELPERS + script + "\n" + END, files)
        self.assertEqual(run.code, 0, run.stderr)
        return run.stdout.splitlines()

    def test_read_str_builds_node_tables(self):
        out = self.lua_lines("""
            local t = mml.read_str("(a b)")
            print(t.name, t.value, t.childs, rawget(t, "childs") == nil)
            t = mml.read_str([[
              # a comment
              ( root "_ x" (c 1) (d 2 (e "\\"q\\"")) )
            ]])
            print(t.name, t.value, #t.childs, t.childs[1].name, t.childs[1].value,
                  t.childs[1].childs, t.childs[2].name, t.childs[2].childs[1].value)
            t = mml.read_str("(n 5)")
            print(type(t.value), t.value == "5")
        """)
        self.assertEqual(out, [
            "a\tb\tnil\ttrue",
            'root\t_ x\t2\tc\t1\tnil\td\t"q"',
            "string\ttrue",
        ])

    def test_write_str_gives_indented_text(self):
        out = self.lua_lines("""
            io.write(mml.write_str({name = "root", value = "_", childs = {{name = "a", value = 1}}}))
            io.write(mml.write_str({name = "leaf", value = "v", childs = {}, extra = 1}))
            io.write(mml.write_str({name = 1.5, value = -2, childs = "ignored"}))
            io.write(mml.write_str({name = "x", value = "a b", childs = {{name = "y", value = "\\n"}}}))
        """)
        self.assertEqual(out, [
            "( root _", "    ( a 1 )", ")",
            "( leaf v )",
            "( 1.5 -2 )",
            '( x "a b"', '    ( y "\\n" )', ")",
        ])

    def test_numbers_read_back_as_strings(self):
        out = self.lua_lines("""
            local t = mml.read_str(mml.write_str({name = 7, value = 5,
                                                   childs = {{name = 0.25, value = 1e20}}}))
            print(type(t.name), t.name, type(t.value), t.value, t.childs[1].name, t.childs[1].value)
        """)
        self.assertEqual(out, ["string\t7\tstring\t5\t0.25\t1e+20"])

    def test_round_trips_through_strings_and_files(self):
        run = self.run_game(HELPERS + TRICKY + """
            print(same(mml.read_str(mml.write_str(tricky)), tricky))
            mml.write(tricky, "out.mml")
            print(same(mml.read("out.mml"), tricky))
            local f = io.open("out.mml") local text = f:read("*a") f:close()
            print(text == mml.write_str(tricky))
            mml.write({name = "short", value = "file"}, "out.mml")  -- replaces the file
            print(same(mml.read("out.mml"), {name = "short", value = "file"}))
            print(same(mml.read("data/in.mml"), mml.read_str("(a b (c d))")))
        """ + ONE_FRAME, {"data/in.mml": "# data\n(a b\n  (c d) # child\n)\n"})
        self.assert_clean_exit(run)
        self.assertEqual(run.stdout.split(), ["true"] * 5)
        self.assertEqual(run.read("out.mml"), "( short file )\n")

    def test_errors(self):
        wrong = "wrong number of arguments provided to "
        node = '{name = "a", value = "b"}'
        self.check_errors({
            "mml.read()": wrong + "mml.read; got 0, expected 1",
            "mml.read('a', 'b')": wrong + "mml.read; got 2, expected 1",
            "mml.read_str()": wrong + "mml.read_str; got 0, expected 1",
            "mml.read_str('(a b)', 1)": wrong + "mml.read_str; got 2, expected 1",
            "mml.write(%s)" % node: wrong + "mml.write; got 1, expected 2",
            "mml.write(%s, 'x', 1)" % node: wrong + "mml.write; got 3, expected 2",
            "mml.write_str()": wrong + "mml.write_str; got 0, expected 1",
            "mml.write_str(%s, 1)" % node: wrong + "mml.write_str; got 2, expected 1",
            # Standard argument errors.
            "mml.read({})": "bad argument #1 to 'mml.read' (string expected, got table)",
            "mml.read_str(nil)": "bad argument #1 to 'mml.read_str' (string expected, got nil)",
            "mml.write('a', 'x')": "bad argument #1 to 'mml.write' (table expected, got string)",
            "mml.write(%s, {})" % node: "bad argument #2 to 'mml.write' (string expected, got table)",
            "mml.write_str(5)": "bad argument #1 to 'mml.write_str' (table expected, got number)",
            # Texts that are not MML; the reader's own message is not passed on.
            "mml.read('bad.mml')": "Unable to read mml from file",
            "mml.read('empty.mml')": "Unable to read mml from file",
            "mml.read_str('')": "Unable to read mml from string",
            "mml.read_str('(a)')": "Unable to read mml from string",
            "mml.read_str('(a b c')": "Unable to read mml from string",
            "mml.read_str('(a b)(c d)')": "Unable to read mml from string",
            "mml.read_str('(a \"b')": "Unable to read mml from string",
            "mml.read_str('(a b) # no newline')": "Unable to read mml from string",
            "mml.read_str('(a b c)')": "Unable to read mml from string",
            "mml.read_str('(a b (c d)')": "Unable to read mml from string",
            "mml.read_str('(a b c ')": "Unable to read mml from string",
            "mml.read_str('((a b)')": "Unable to read mml from string",
            "mml.read_str(chain_text(1001))": "Unable to read mml from string",
            "mml.read_str(5)": "Unable to read mml from string",
            # Node tables that cannot be written.
            "mml.write_str({value = 'b'})":
                "mml.write_str: node name must be a string or a number, got nil",
            "mml.write_str({name = {}, value = 'b'})":
                "mml.write_str: node name must be a string or a number, got table",
            "mml.write_str({name = 'a', value = true})":
                "mml.write_str: node value must be a string or a number, got boolean",
            "mml.write_str({name = 'a\\0b', value = 'b'})":
                "mml.write_str: node name contains a NUL character",
            "mml.write({name = 'a', value = 'b\\0'}, 'x.mml')":
                "mml.write: node value contains a NUL character",
            "mml.write_str({name = 'a', value = 'b', childs = {%s, 'c'}})" % node:
                "mml.write_str: child 2 must be a node table, got string",
            "mml.write_str({name = 'a', value = 'b', childs = {%s, nil, %s}})" % (node, node):
                "mml.write_str: child 2 must be a node table, got nil",
            "mml.write_str({name = 'a', value = 'b', childs = {{name = 'c', childs = {}}}})":
                "mml.write_str: node value must be a string or a number, got nil",
            "mml.write({name = 'a', value = 'b', childs = {{name = 1, value = print}}}, 'x.mml')":
                "mml.write: node value must be a string or a number, got function",
        }, prelude=HELPERS + """
            local f = io.open("bad.mml", "w") f:write("(a b") f:close()
            f = io.open("empty.mml", "w") f:close()
        """)

    def test_deep_and_cyclic_tables(self):
        self.check_errors({
            # The deepest document the reader accepts is written and read back.
            "assert(depth(mml.read_str(mml.write_str(chain(1000)))) == 1000)": "ok",
            "assert(depth(mml.read_str(chain_text(1000))) == 1000)": "ok",
            "mml.write_str(chain(1001))": "mml.write_str: nodes nested deeper than 1000 levels",
            "mml.write(chain(50000), 'deep.mml')": "mml.write: nodes nested deeper than 1000 levels",
            "mml.write_str(cycle)": "mml.write_str: node table contains itself",
            "mml.write_str(loop)": "mml.write_str: node table contains itself",
            "mml.write_str(wide_cycle)": "mml.write_str: node table contains itself",
            # Shared (not cyclic) subtrees are written once per use.
            "assert(#mml.read_str(mml.write_str(shared)).childs == 2)": "ok",
        }, prelude=HELPERS + """
            cycle = {name = "a", value = "b"}
            cycle.childs = {cycle}
            -- a -> b -> c -> a, below a prefix
            local a, b, c = {name = "a", value = "1"}, {name = "b", value = "2"}, {name = "c", value = "3"}
            a.childs, b.childs, c.childs = {b}, {c}, {{name = "leaf", value = "x"}, a}
            loop = {name = "top", value = "0", childs = {chain(3), a}}
            wide_cycle = {name = "w", value = "1", childs = {}}
            for i = 1, 100 do wide_cycle.childs[i] = {name = "x", value = i} end
            wide_cycle.childs[101] = wide_cycle
            local leaf = {name = "s", value = "t"}
            shared = {name = "r", value = "_", childs = {leaf, leaf}}
        """)

    def test_large_documents(self):
        out = self.lua_lines("""
            local parts = {"(root _"}
            for i = 1, 200000 do parts[#parts + 1] = "(c " .. i .. ")" end
            parts[#parts + 1] = ")"
            local t = mml.read_str(table.concat(parts, " "))
            print(#t.childs, t.childs[200000].value)
            local back = mml.read_str(mml.write_str(t))
            print(#back.childs, back.childs[123456].value)
        """)
        self.assertEqual(out, ["200000\t200000", "200000\t123456"])

    def test_errors_midway_leave_no_engine_memory(self):
        # Each failure happens after part of the document was built; the game
        # then ends normally, so the memory report covers everything.
        run = self.run_game(HELPERS + """
            local function fails(f, ...) local ok, e = pcall(f, ...) print(ok, e) end
            local big = {name = "r", value = "_", childs = {}}
            for i = 1, 5000 do big.childs[i] = {name = "c", value = i, childs = {{name = "d", value = "e"}}} end
            big.childs[5001] = {name = {}, value = "x"}
            fails(mml.write_str, big)
            fails(mml.write, big, "never.mml")
            big.childs[5001] = setmetatable({}, {__index = function(t, k) error("boom " .. k) end})
            fails(mml.write_str, big)
            -- A metamethod that answers works like a plain table.
            big.childs[5001] = setmetatable({}, {__index = function(t, k)
              if k ~= "childs" then return k end end})
            print(mml.read_str(mml.write_str(big)).childs[5001].name)
            -- Each turn of this cycle walks a subtree first.
            local cycle = {name = "a", value = "b"} cycle.childs = {chain(3), cycle}
            fails(mml.write_str, cycle)
            fails(mml.write_str, chain(2000))
            fails(mml.read_str, chain_text(1001))
            fails(mml.read_str, "(a b (c d)")
            fails(mml.read, "bad.mml")
            print(file.exists("never.mml"))
        """ + ONE_FRAME, {"bad.mml": "(a b"})
        self.assert_clean_exit(run)
        out = [line.split("\t") for line in run.stdout.splitlines()]
        self.assertEqual(out[0], ["false", "mml.write_str: node name must be a string or a number, got table"])
        self.assertEqual(out[1], ["false", "mml.write: node name must be a string or a number, got table"])
        self.assertEqual(out[2][0], "false")
        self.assertRegex(out[2][1], r"^mirel_scripts/main.lua:\d+: boom name$")
        self.assertEqual(out[3], ["name"])
        self.assertEqual(out[4], ["false", "mml.write_str: node table contains itself"])
        self.assertEqual(out[5], ["false", "mml.write_str: nodes nested deeper than 1000 levels"])
        self.assertEqual(out[6:9], [["false", "Unable to read mml from string"]] * 2
                         + [["false", "Unable to read mml from file"]])
        self.assertEqual(out[9], ["false"])

    def test_missing_or_unwritable_files_are_fatal(self):
        run = self.run_game('mml.read("missing.mml") print("not reached")')
        self.assertEqual(run.code, 1)
        self.assertEqual(run.stdout, "")
        self.assertIn("ERROR: Unable to open file missing.mml\n", run.log)
        run = self.run_game('mml.write({name = "a", value = "b"}, "no/such/dir.mml")')
        self.assertEqual(run.code, 1)
        self.assertIn("ERROR: Unable to open file no/such/dir.mml for writing\n", run.log)


if __name__ == "__main__":
    unittest.main()
