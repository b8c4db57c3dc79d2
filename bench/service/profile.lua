-- wrk script: profile saves with the token from the environment.
wrk.method = "PATCH"
wrk.headers["Authorization"] = "Bearer " .. os.getenv("VK_BENCH_TOKEN")
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"name":"Bench Mark","graduationYear":2027,"country":"Kenya"}'
