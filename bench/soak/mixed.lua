-- Mixed load for the soak: pages from the compiled-in bundle, small API
-- calls and JSON posts relayed to the upstream, in a fixed proportion.
local paths = {
  "/", "/index.html", "/js/schedule.js", "/js/map.js", "/css/style.css",
  "/data/index.json", "/data/stops.json", "/data/weekdays/203.json",
  "/favicon.png", "/sw.js",
}
local body = string.rep("x", 16384)
local counter = 0

request = function()
  counter = counter + 1
  local slot = counter % 10
  if slot < 5 then
    return wrk.format("GET", paths[(counter % #paths) + 1])
  elseif slot < 9 then
    return wrk.format("GET", "/api/small")
  end
  return wrk.format("POST", "/api/upload", { ["Content-Type"] = "application/json" },
                    '{"text":"' .. body .. '"}')
end
