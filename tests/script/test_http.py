"""The http module: requests from a game to a real server on loopback."""
import os
import unittest

from http_server import BINARY, Server
from tarnix_test import GameTest

# Lua: a state that ends the game once `pending` is back to 0 (or after
# about 15 s, so a lost callback shows as a wrong output, not a hang).
WAIT_ALL = """
local frames = 0
states.register("wait", { update = function()
  frames = frames + 1
  if pending == 0 or frames > 900 then states.pop() end
  return true
end })
states.push("wait")
"""

# Lua: saver(name) is a callback that writes the body into NAME.body and
# prints "NAME STATUS LENGTH HEADERS" (HEADERS: the Content-Length line, or
# the type of the argument when it has none).
SAVER = """
io.stdout:setvbuf("line")
pending = 0
function saver(name)
  pending = pending + 1
  return function(status, body, headers)
    local f = io.open(name .. ".body", "wb")
    f:write(body)
    f:close()
    print(name, status, #body,
          headers and headers:match("Content%-Length: %d+") or type(headers))
    pending = pending - 1
  end
end
"""


def pattern(n):
    return (bytes(range(251)) * (n // 251 + 1))[:n]


class HttpTest(GameTest):
    # The games wait for a real server, frame by frame.
    fixed_step = False
    @classmethod
    def setUpClass(cls):
        cls.server = Server().start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def game(self, requests):
        """Lua that runs `requests` (with URL the server's address) and waits
        for their callbacks."""
        return ("URL = %r\n" % self.server.url("")) + SAVER + requests + WAIT_ALL

    def test_responses_reach_their_callbacks(self):
        run = self.run_game(self.game("""
            http.get(URL .. "/bytes/100000", saver("big"))
            http.get(URL .. "/binary", saver("binary"))
            http.get(URL .. "/binary", saver("binary_headers"), true)
            http.get(URL .. "/nowhere", saver("missing"))
            http.post(URL .. "/echo/long", string.rep("x", 100000), nil, saver("post"))
            http.post(URL .. "/echo/typed", "a=1", "application/x-www-form-urlencoded",
                      saver("post_typed"))
            http.get(URL .. "/echo/after_post", saver("after_post"))
            http.delete(URL .. "/echo/delete", saver("delete"))
            http.get(URL .. "/echo/after_delete", saver("after_delete"))
            http.put(URL .. "/echo/put", "\\0\\1\\0", saver("put"))
            http.get(URL .. "/bytes/10", saver("not_empty"))
            http.get(URL .. "/empty", saver("empty"), true)
        """))
        self.assert_clean_exit(run)
        echo = lambda head, body=b"": head.encode() + b"\n-\n" + body
        expected = [
            ("big", 200, pattern(100000), "nil"),
            ("binary", 200, BINARY, "nil"),
            ("binary_headers", 200, BINARY, "Content-Length: %d" % len(BINARY)),
            ("missing", 404, b"not found: /nowhere", "nil"),
            ("post", 200, echo("POST /echo/long", b"x" * 100000), "nil"),
            ("post_typed", 200, b"POST /echo/typed\napplication/x-www-form-urlencoded\na=1",
             "nil"),
            ("after_post", 200, echo("GET /echo/after_post"), "nil"),
            ("delete", 200, echo("DELETE /echo/delete"), "nil"),
            ("after_delete", 200, echo("GET /echo/after_delete"), "nil"),
            ("put", 200, echo("PUT /echo/put", b"\0\1\0"), "nil"),
            ("not_empty", 200, pattern(10), "nil"),
            ("empty", 200, b"", "Content-Length: 0"),
        ]
        self.assertEqual(run.stdout.splitlines(),
                         ["%s\t%d\t%d\t%s" % (name, status, len(body), headers)
                          for name, status, body, headers in expected])
        for name, _, body, _ in expected:
            with open(run.path(name + ".body"), "rb") as f:
                self.assertEqual(f.read(), body, name)
        self.assertIn("INFO: http initialized - libcurl/", run.log)
        self.assertIn("INFO: http closed", run.stderr)  # after the log closed

    def test_ten_requests_in_one_frame_each_get_their_own_response(self):
        run = self.run_game("""
            io.stdout:setvbuf("line")
            pending = 10
            local ids = {}
            for i = 1, 10 do
              ids[i] = http.post(%r .. i, "body " .. i, i %% 2 == 0 and "text/plain" or nil,
                function(status, body)
                  print(i, status, (body:gsub("\\n", "|")))
                  pending = pending - 1
                end)
            end
            for i = 2, 10 do assert(ids[i] > ids[i - 1], "ids increase") end
        """ % self.server.url("/echo/") + WAIT_ALL)
        self.assert_clean_exit(run)
        self.assertEqual(run.stdout.splitlines(), [
            "%d\t200\tPOST /echo/%d|%s|body %d" % (i, i, "text/plain" if i % 2 == 0 else "-", i)
            for i in range(1, 11)])

    def test_failed_transfers_give_minus_one_and_a_warning(self):
        run = self.run_game(self.game("""
            http.get("http://127.0.0.1:1/refused", saver("refused"))
            http.get("ftp://127.0.0.1/file", saver("ftp"))
            http.post(URL .. "/echo", "", string.rep("t", 114), saver("long_type"))
        """))
        self.assertEqual(run.code, 0, run.stderr)
        self.assertEqual(run.stdout.splitlines(),
                         ["refused\t-1\t0\tnil", "ftp\t-1\t0\tnil", "long_type\t-1\t0\tnil"])
        for url, method in (("http://127.0.0.1:1/refused", "get"),
                            ("ftp://127.0.0.1/file", "get"),
                            (self.server.url("/echo"), "post")):
            self.assertIn("WARNING: http %s request to %s did not complete: " % (method, url),
                          run.log)

    def test_responses_over_the_limits_give_minus_one_and_a_warning(self):
        # A body one byte over the limit, an endless body and a server that
        # drips a byte at a time; a body of exactly the limit still arrives.
        # The limits apply to the requests started after they are set.
        run = self.run_game(self.game("""
            http.set_max_body(100000)
            http.get(URL .. "/bytes/100000", saver("at_limit"))
            http.get(URL .. "/bytes/100001", saver("over_limit"))
            http.get(URL .. "/endless", saver("endless"))
            http.set_timeout(0.5)
            http.get(URL .. "/drip", saver("drip"))
            http.set_max_body(0)
            http.get(URL .. "/empty", saver("empty"))
            http.get(URL .. "/binary", saver("binary"))
        """), timeout=30)
        self.assertEqual(run.code, 0, run.stderr)
        # A failed request gets what had arrived, never more than the limit.
        got = [line.split("\t") for line in run.stdout.splitlines()]
        self.assertEqual([(name, int(status)) for name, status, _, _ in got],
                         [("at_limit", 200), ("over_limit", -1), ("endless", -1), ("drip", -1),
                          ("empty", 200), ("binary", -1)])
        lengths = {name: int(length) for name, _, length, _ in got}
        self.assertEqual(lengths["at_limit"], 100000)
        self.assertLessEqual(lengths["over_limit"], 100000)
        self.assertLessEqual(lengths["endless"], 100000)
        self.assertLess(lengths["drip"], 600)
        self.assertEqual((lengths["empty"], lengths["binary"]), (0, 0))
        warning = "WARNING: http get request to %s did not complete: "
        for path in ("/bytes/100001", "/endless"):
            self.assertIn(warning % self.server.url(path) +
                          "the body is larger than 100000 bytes", run.log)
        self.assertRegex(run.log, warning % self.server.url("/drip") +
                         r"Operation timed out after \d+ milliseconds.*"
                         r"\(a request is given at most 0.5 s\)")

    def test_a_server_that_never_answers_does_not_hold_the_exit(self):
        # The game ends on its third frame with the request waiting; the
        # low-speed timeout (30 s) is far beyond the run's timeout.
        run = self.run_game("""
            http.get(%r, function() print("called") end)
            local frames = 0
            states.register("s", { update = function()
              frames = frames + 1
              if frames == 3 then states.pop() end
              return true
            end })
            states.push("s")
        """ % self.server.url("/hang"), timeout=15)
        self.assert_clean_exit(run)
        self.assertEqual(run.stdout, "")
        self.assertIn("INFO: http closed", run.stderr)  # after the log closed

    def test_callback_reference_is_released_after_the_call(self):
        run = self.run_game("""
            io.stdout:setvbuf("line")
            pending = 1
            local proxy = newproxy(true)
            getmetatable(proxy).__gc = function() print("callback collected") end
            http.get(%r, function() local keep = proxy pending = 0 end)
            proxy = nil
            states.register("after", { update = function()
              collectgarbage("collect")
              print("after")
              states.pop()
              return true
            end })
            states.push("after")
        """ % self.server.url("/empty") + WAIT_ALL)
        self.assert_clean_exit(run)
        self.assertEqual(run.stdout.splitlines(), ["callback collected", "after"])

    def test_an_error_in_a_callback_ends_the_game_with_its_traceback(self):
        run = self.run_game("""
            local function fail(status) error("callback failed with " .. status) end
            http.get(%r, function(status) fail(status) end)
            pending = 1
        """ % self.server.url("/nowhere") + WAIT_ALL)
        self.assertNotEqual(run.code, 0)
        self.assertRegex(run.log, r"ERROR: .*callback failed with 404\nstack traceback:\n"
                                  r"(.*\n)*.*in function 'fail'")

    def test_argument_errors(self):
        count = "wrong number of arguments provided to http.%s; got %d, expected %s"
        bad = "bad argument #%d to 'http.%s' (%s expected, got %s)"
        self.check_errors({
            "http.get()": count % ("get", 0, "2 or 3"),
            "http.get('u', print, true, 1)": count % ("get", 4, "2 or 3"),
            "http.delete('u')": count % ("delete", 1, "2 or 3"),
            "http.post('u', 'b', nil)": count % ("post", 3, "4 or 5"),
            "http.put('u', 'b')": count % ("put", 2, "3 or 4"),
            "http.get(nil, print)": bad % (1, "get", "string", "nil"),
            "http.get('u', 1)": bad % (2, "get", "function", "number"),
            "http.delete('u', {})": bad % (2, "delete", "function", "table"),
            "http.post('u', {}, nil, print)": bad % (2, "post", "string", "table"),
            "http.post('u', 'b', {}, print)": bad % (3, "post", "string or nil", "table"),
            "http.post('u', 'b', nil, 'f')": bad % (4, "post", "function", "string"),
            "http.put('u', nil, print)": bad % (2, "put", "string", "nil"),
            "http.put('u', 'b', 'f')": bad % (3, "put", "function", "string"),
            "http.set_max_body()": count % ("set_max_body", 0, "1"),
            "http.set_max_body(-1)": "bad argument #1 to 'http.set_max_body' (integer "
                                     "0-4294967295 expected, got -1)",
            "http.set_timeout(-1)": "bad argument #1 to 'http.set_timeout' (number "
                                    "0-4294967 expected, got -1)",
            "http.set_timeout(1, 2)": count % ("set_timeout", 2, "1"),
        })


if __name__ == "__main__":
    unittest.main()
