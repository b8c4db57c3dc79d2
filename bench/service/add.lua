-- wrk script: adds the four catalog QBanks to the library in turn (adding one already
-- there answers it again). The token comes from the environment.
local n = 0
wrk.method = "POST"
wrk.headers["Authorization"] = "Bearer " .. os.getenv("VK_BENCH_TOKEN")
wrk.headers["Content-Length"] = "0"
request = function()
  n = n % 4 + 1
  return wrk.format(nil, "/api/downloads/qbanks/" .. n)
end
