"""The json module: values through encode and decode and back, the table
rules (arrays, objects, the empty table, null), number formatting, errors
that name their place in the text, and nesting too deep for either way."""
import json
import unittest

from tarnix_test import GameTest


class JsonTest(GameTest):
    def lua_lines(self, lua):
        run = self.run_game(lua + "\nos.exit(0)\n")
        self.assertEqual(run.code, 0, run.stderr + run.log)
        self.assertNotIn("WARNING", run.log)
        return run.stdout.splitlines()

    def test_encode_table_of_cases(self):
        cases = {
            "nil": "null",
            "json.null": "null",
            "true": "true",
            "0": "0",
            "-0.0": "0",
            "3": "3",
            "-12": "-12",
            "2^53": "9007199254740992",
            "2^53 + 2": "9.007199254740994e+15",
            "0.1": "0.1",
            "1/3": "0.3333333333333333",
            "1e300": "1e+300",
            "'a\"b\\\\c\\n\\1'": '"a\\"b\\\\c\\n\\u0001"',
            "'\\0'": '"\\u0000"',
            "'é'": '"é"',
            "{}": "[]",
            "{1, 'x', false, json.null}": '[1,"x",false,null]',
            "{b = 1, a = {c = {}}, ['10'] = 2}": '{"10":2,"a":{"c":[]},"b":1}',
            # a table met twice (not inside itself) is written twice
            "(function() local t = {1} return {t, t} end)()": "[[1],[1]]",
        }
        lines = self.lua_lines("\n".join("print(json.encode(%s))" % expr for expr in cases))
        self.assertEqual(dict(zip(cases, lines)), cases)

    def test_pretty_text_is_indented_and_reads_back(self):
        lines = self.lua_lines("""
            io.write(json.encode({name = "ada", list = {1, 2}, empty = {}}, true), "\\n")
        """)
        self.assertEqual(lines, ['{', '  "empty": [],', '  "list": [', '    1,', '    2',
                                 '  ],', '  "name": "ada"', '}'])

    def test_round_trips(self):
        # Text from Python's own writer decoded by the runtime and encoded
        # again reads back to the same value.
        value = {"s": "héllo \u2603 \"q\" \\ \n\t", "n": [0, -1, 1.5, 1e-7, 12345678901234],
                 "nested": {"a": [[], [[]], {"b": None}], "t": True, "f": False},
                 "null_in_list": [1, None, 3]}
        text = json.dumps(value)
        lines = self.lua_lines(f"""
            local v = json.decode({text!r})
            print(v.null_in_list[2] == json.null, #v.null_in_list, v.nested.a[3].b == json.null)
            print(json.encode(v))
        """)
        self.assertEqual(lines[0], "true\t3\ttrue")
        self.assertEqual(json.loads(lines[1]), value)

    def test_decode_values(self):
        lines = self.lua_lines(r"""
            print(json.decode("42"), json.decode(" -1.5e3 "), json.decode('"\\u00e9\\ud83d\\ude00"'))
            print(json.decode("true"), json.decode("false"), json.decode("null") == json.null)
            local t = json.decode('{"a": 1, "a": 2, "b": []}')
            print(t.a, type(t.b), #t.b, getmetatable(t))
            print(#json.decode('"a\\u0000b"'))
            print(json.decode("18446744073709551615"))
        """)
        self.assertEqual(lines, ["42\t-1500\té\U0001F600", "true\tfalse\ttrue",
                                 "2\ttable\t0\tnil", "3", "1.844674407371e+19"])

    def test_errors(self):
        deep = "string.rep('[', 5000) .. string.rep(']', 5000)"
        self.check_errors({
            "json.decode('[1,')": "json.decode: parse error at line 1, column 4: syntax error "
            "while parsing value - unexpected end of input; expected '[', '{', or a literal",
            "json.decode('{\"a\": 1,\\n \"b\" 2}')": "json.decode: parse error at line 2, "
            "column 6: syntax error while parsing object separator - unexpected number literal; "
            "expected ':'",
            "json.decode('')": "json.decode: parse error at line 1, column 1: syntax error "
            "while parsing value - unexpected end of input; expected '[', '{', or a literal",
            "json.decode('[1] [2]')": "json.decode: parse error at line 1, column 5: syntax "
            "error while parsing value - unexpected '['; expected end of input",
            "json.decode('[1] // c')": "json.decode: parse error at line 1, column 5: syntax "
            "error while parsing value - invalid literal; last read: '1] /'; expected end of "
            "input",
            "json.decode(\"'x'\")": "json.decode: parse error at line 1, column 1: syntax error "
            "while parsing value - invalid literal; last read: '''",
            # (the message quotes the byte, shown here as "?")
            "error((select(2, pcall(json.decode, '[\"\\255\"]')):gsub('[\\128-\\255]', '?')), 0)":
                "json.decode: parse error at line 1, column 3: syntax error while parsing value - "
                "invalid string: ill-formed UTF-8 byte; last read: '\"?'",
            "json.decode(" + deep + ")":
                "json.decode: nesting deeper than 1000 levels at line 1, column 1001",
            "json.decode('[' .. string.rep('{\"k\":[', 600))":
                "json.decode: nesting deeper than 1000 levels at line 1, column 3001",
            "json.decode(string.rep('[', 999) .. string.rep(']', 999))": "ok",
            "json.decode()": "wrong number of arguments provided to json.decode; got 0, "
            "expected 1",
            "json.decode({})": "bad argument #1 to 'json.decode' (string expected, got table)",
            "json.encode(SELF)": "json.encode: a table contains itself",
            "json.encode({a = {b = {SELF}}})": "json.encode: a table contains itself",
            "json.encode({[true] = 1})":
                "json.encode: a table key of type boolean (JSON object keys are strings)",
            "json.encode({[{}] = 1})":
                "json.encode: a table key of type table (JSON object keys are strings)",
            "json.encode({1, a = 2})": "json.encode: a table mixes string keys with number keys",
            "json.encode({1, nil, 3})":
                "json.encode: a table's number keys are not 1 to n (JSON arrays have no gaps)",
            "json.encode({[0] = 1})":
                "json.encode: a table's number keys are not 1 to n (JSON arrays have no gaps)",
            "json.encode({[1.5] = 1})":
                "json.encode: a table's number keys are not 1 to n (JSON arrays have no gaps)",
            "json.encode(0/0)":
                "json.encode: cannot encode the number nan (JSON has no NaN or infinity)",
            "json.encode({x = -1/0})":
                "json.encode: cannot encode the number -inf (JSON has no NaN or infinity)",
            "json.encode(print)": "json.encode: cannot encode a value of type function",
            "json.encode({co = coroutine.create(function() end)})":
                "json.encode: cannot encode a value of type thread",
            "json.encode({'ok', 'b\\255'})":
                "json.encode: a string holds invalid UTF-8 byte at index 1: 0xFF",
            "json.encode(DEEP)": "json.encode: tables nested deeper than 1000 levels",
            "json.encode(DEEP[1])": "ok",
            "json.encode()": "wrong number of arguments provided to json.encode; got 0, "
            "expected 1 or 2",
            "json.encode(1, true, 3)": "wrong number of arguments provided to json.encode; got "
            "3, expected 1 or 2",
        }, prelude="""
            SELF = {1}
            SELF[2] = {x = SELF}
            DEEP = {}
            local t = DEEP
            for i = 1, 1000 do t[1] = {} t = t[1] end
        """)


if __name__ == "__main__":
    unittest.main()
