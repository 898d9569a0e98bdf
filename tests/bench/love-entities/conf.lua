function love.conf(t)
  t.identity = "bench_entities"
  t.version = "11.4"
  t.console = false
  t.window.title = "bench entities"
  t.window.width = 800
  t.window.height = 600
  t.window.vsync = 0
  t.window.resizable = false
end
