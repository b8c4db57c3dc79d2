-- wrk script: sign-ups of new accounts, each with a name of its own (the run's prefix
-- from the environment, the wrk thread and a counter).
local counter = 0
local prefix = os.getenv("VK_BENCH_PREFIX") or "b"
local thread_id = 0
local next_id = 0
setup = function(thread)
  next_id = next_id + 1
  thread:set("thread_id", next_id)
end
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
request = function()
  counter = counter + 1
  local name = prefix .. "_" .. thread_id .. "_" .. counter
  local body = '{"name":"Bench","username":"' .. name .. '","email":"' .. name ..
      '@example.com","password":"bench-password","graduationYear":2026,"country":"Other"}'
  return wrk.format(nil, nil, nil, body)
end
