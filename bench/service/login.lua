-- wrk script: the same sign-in over and over, from the same device, as ./service.sh
-- prepares it. The body comes from the environment so the script holds no account.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Accept"] = "application/json"
wrk.body = os.getenv("VK_BENCH_LOGIN_BODY")
