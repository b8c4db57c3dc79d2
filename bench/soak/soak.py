#!/usr/bin/env python3
"""Soak: steady mixed traffic against one reference service for a set time.

Workers sign up accounts and, each with accounts of its own (so that every account's
writes happen one after the other and their last value is known), read the library, add
QBanks, save the profile, sign in on another device and sign up more accounts. Halfway
through, the service is killed with SIGKILL and started again on the same store; requests
that find it down are counted as refused and never as acknowledged.

Afterwards the service is stopped cleanly, started once more, and every acknowledged
write is looked for: each account signs in, its library holds every acknowledged add (and
nothing that was never asked for), its name is the last acknowledged one (or one sent
after it whose answer was lost in the kill).

Passes when no answer was a 5xx, every acknowledged write is there, and the resident
memory at the end is within 10 % of the first life's minute one. Prints a summary and
writes the figures as JSON (--out).

Usage: soak.py --port PORT --minutes M --out FILE -- SERVICE_COMMAND...
"""

import argparse
import http.client
import json
import os
import random
import signal
import subprocess
import sys
import threading
import time
import uuid

CATALOG = [1, 2, 3, 4]
PASSWORD = "soak-password-1"


class Down(Exception):
    """The service did not answer: refused, reset or timed out."""


class Client:
    def __init__(self, port):
        self.port = port
        self.conn = None

    def call(self, method, path, body=None, token=None):
        headers = {"Accept": "application/json"}
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        elif method in ("POST", "PATCH"):
            headers["Content-Length"] = "0"
        if token:
            headers["Authorization"] = "Bearer " + token
        for attempt in (1, 2):
            try:
                if self.conn is None:
                    self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
                self.conn.request(method, path, body=data, headers=headers)
                res = self.conn.getresponse()
                raw = res.read()
                try:
                    value = json.loads(raw) if raw else None
                except ValueError:
                    value = None
                return res.status, value
            except (OSError, http.client.HTTPException) as err:
                self.close()
                # A kept-alive connection the server closed between requests is retried
                # once on a new one, but only for a request that cannot have been applied.
                if attempt == 2 or method != "GET":
                    raise Down(str(err)) from err
        raise AssertionError("unreachable")

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None


class Ledger:
    """What the service acknowledged, and what it may have applied without saying so."""

    def __init__(self):
        self.lock = threading.Lock()
        self.accounts = {}  # username -> record
        self.statuses = {}
        self.refused = 0
        self.ops = 0
        self.server_errors = []

    def count(self, what, status):
        with self.lock:
            self.ops += 1
            key = f"{what} {status}"
            self.statuses[key] = self.statuses.get(key, 0) + 1
            if status >= 500:
                self.server_errors.append(key)

    def down(self):
        with self.lock:
            self.refused += 1


class Account:
    def __init__(self, username):
        self.username = username
        self.token = None
        self.library = set()  # acknowledged adds
        self.maybe_library = set()  # sent, answer lost
        self.name = "Soak Learner"  # last acknowledged
        self.maybe_names = set()  # sent after the last acknowledged one, answer lost


class Service:
    def __init__(self, command, port, log_path):
        self.command = command
        self.port = port
        self.log = open(log_path, "ab")
        self.proc = None
        self.lives = []  # (start time, pid)

    def start(self):
        self.proc = subprocess.Popen(self.command, stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                sys.exit(f"soak: the service exited with {self.proc.returncode} (log: {self.log.name})")
            try:
                conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=2)
                conn.request("GET", "/api/catalog/books")
                conn.getresponse().read()
                conn.close()
                self.lives.append((time.monotonic(), self.proc.pid))
                return
            except OSError:
                time.sleep(0.05)
        sys.exit(f"soak: the service did not answer on port {self.port} within 30 s")

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            sys.exit("soak: the service did not stop within 30 s of SIGTERM")


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def sign_up(client, ledger, prefix, n):
    username = f"{prefix}_{n}"
    body = {
        "name": "Soak Learner",
        "username": username,
        "email": f"{username}@example.com",
        "password": PASSWORD,
        "graduationYear": 2027,
        "country": "Other",
    }
    status, _ = client.call("POST", "/api/auth/signup", body)
    ledger.count("signup", status)
    if status not in (200, 201):
        return None
    account = Account(username)
    with ledger.lock:
        ledger.accounts[username] = account
    return account


def sign_in(client, ledger, account):
    body = {
        "emailOrUsername": account.username,
        "password": PASSWORD,
        "deviceId": str(uuid.uuid4()),
        "deviceLabel": "Soak device",
    }
    status, value = client.call("POST", "/api/auth/login", body)
    ledger.count("login", status)
    if status == 200:
        account.token = value["accessToken"]
        return True
    return False


def worker(index, port, ledger, deadline, pace_s):
    rng = random.Random(index)
    client = Client(port)
    mine = []
    signups = 0
    while time.monotonic() < deadline:
        try:
            if not mine or rng.random() < 0.04:
                signups += 1
                account = sign_up(client, ledger, f"soak{index}", signups)
                if account is not None and sign_in(client, ledger, account):
                    mine.append(account)
                continue
            account = rng.choice(mine)
            if account.token is None:
                sign_in(client, ledger, account)
                continue
            roll = rng.random()
            if roll < 0.60:
                status, _ = client.call("GET", "/api/downloads", token=account.token)
                ledger.count("library", status)
            elif roll < 0.75:
                qbank = rng.choice(CATALOG)
                account.maybe_library.add(qbank)
                status, _ = client.call("POST", f"/api/downloads/qbanks/{qbank}", token=account.token)
                ledger.count("add", status)
                if status in (200, 201):
                    account.library.add(qbank)
            elif roll < 0.90:
                name = f"Soak Learner {rng.randrange(1_000_000)}"
                account.maybe_names.add(name)
                status, _ = client.call("PATCH", "/api/me", {"name": name}, token=account.token)
                ledger.count("profile", status)
                if status == 200:
                    account.name = name
                    account.maybe_names.clear()
            else:
                # Another device: the earlier session ends, this one carries on.
                sign_in(client, ledger, account)
            time.sleep(pace_s)
        except Down:
            ledger.down()
            time.sleep(0.1)
    client.close()


def verify(port, ledger):
    """Every acknowledged write, looked for after a clean restart."""
    client = Client(port)
    missing = []
    for account in list(ledger.accounts.values()):
        try:
            if not sign_in(client, ledger, account):
                missing.append(f"{account.username}: cannot sign in")
                continue
            status, value = client.call("GET", "/api/downloads", token=account.token)
            have = {q["id"] for q in value.get("qbanks", [])} if status == 200 else set()
            if not account.library <= have:
                missing.append(f"{account.username}: library lacks {sorted(account.library - have)}")
            if not have <= account.library | account.maybe_library:
                missing.append(f"{account.username}: library has unasked {sorted(have - account.maybe_library)}")
            status, value = client.call("GET", "/api/auth/session", token=account.token)
            name = value["user"]["name"] if status == 200 else None
            if name != account.name and name not in account.maybe_names:
                missing.append(f"{account.username}: name is {name!r}, last acknowledged {account.name!r}")
        except Down as err:
            missing.append(f"{account.username}: service down while checking ({err})")
    client.close()
    return missing


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--workers", type=int, default=6)
    parser.add_argument("--pace-ms", type=float, default=5, help="pause after each request of a worker")
    parser.add_argument("--label", default="")
    parser.add_argument("--log", default="service.log")
    parser.add_argument("--out", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        sys.exit("soak: no service command after --")

    service = Service(command, args.port, args.log)
    ledger = Ledger()
    service.start()
    begin = time.monotonic()
    total_s = args.minutes * 60
    deadline = begin + total_s

    samples = []  # (seconds since begin, pid, rss KiB)
    stop_sampling = threading.Event()

    def sample():
        while not stop_sampling.wait(5):
            pid = service.proc.pid
            rss = rss_kib(pid)
            if rss is not None:
                samples.append((round(time.monotonic() - begin, 1), pid, rss))

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    workers = [
        threading.Thread(target=worker, args=(i, args.port, ledger, deadline, args.pace_ms / 1000))
        for i in range(args.workers)
    ]
    for thread in workers:
        thread.start()

    time.sleep(max(0.0, begin + total_s / 2 - time.monotonic()))
    kill_at = round(time.monotonic() - begin, 1)
    service.kill()
    down_since = time.monotonic()
    service.start()
    restart_s = round(time.monotonic() - down_since, 2)

    for thread in workers:
        thread.join()
    stop_sampling.set()
    sampler.join()
    service.stop()

    traffic_ops = ledger.ops
    service.start()
    missing = verify(args.port, ledger)
    service.stop()

    # Each password hash holds 19 MiB for a moment, so one sample says little: a minute's
    # samples are summed up by their median.
    def median_rss(pid, start_s, end_s):
        values = sorted(s[2] for s in samples if s[1] == pid and start_s <= s[0] < end_s)
        return values[len(values) // 2] if values else None

    first_pid = service.lives[0][1]
    second_pid = service.lives[1][1]
    minute_one = median_rss(first_pid, 60, 120)
    before_kill = median_rss(first_pid, kill_at - 60, kill_at)
    second_minute_one = median_rss(second_pid, kill_at + 60, kill_at + 120)
    end = median_rss(second_pid, total_s - 60, total_s + 60)
    ratio = end / minute_one if minute_one and end else None
    report = {
        "label": args.label,
        "minutes": args.minutes,
        "requests": traffic_ops,
        "requests_per_s": round(traffic_ops / total_s, 1),
        "statuses": ledger.statuses,
        "server_errors": len(ledger.server_errors),
        "refused_while_down": ledger.refused,
        "kill_at_s": kill_at,
        "restart_s": restart_s,
        "accounts": len(ledger.accounts),
        "acknowledged_adds": sum(len(a.library) for a in ledger.accounts.values()),
        "missing": missing,
        "rss_kib": {
            "first_life_minute_one": minute_one,
            "first_life_before_kill": before_kill,
            "second_life_minute_one": second_minute_one,
            "end": end,
            "end_over_minute_one": round(ratio, 3) if ratio else None,
        },
        "samples": samples,
    }
    with open(args.out, "w") as out:
        json.dump(report, out, indent=1)

    verdicts = {
        "no 5xx": ledger.server_errors == [],
        "every acknowledged write present": missing == [],
        "memory at the end within 10 % of minute one": ratio is not None and ratio <= 1.10,
    }
    rss = report["rss_kib"]
    print(f"soak {args.label}: {traffic_ops} requests in {args.minutes:g} min ({report['requests_per_s']}/s), "
          f"{len(ledger.accounts)} accounts, {report['acknowledged_adds']} acknowledged adds")
    print(f"  statuses: {json.dumps(ledger.statuses, sort_keys=True)}")
    print(f"  kill -9 at {kill_at} s, answering again {restart_s} s later; {ledger.refused} requests refused meanwhile")
    print(f"  RSS KiB (medians of a minute's samples): minute one {rss['first_life_minute_one']}, before the kill {rss['first_life_before_kill']}, "
          f"after the restart's minute one {rss['second_life_minute_one']}, end {rss['end']} "
          f"(end / minute one {rss['end_over_minute_one']})")
    for what, ok in verdicts.items():
        print(f"  {'PASS' if ok else 'FAIL'} {what}")
    for line in missing[:20]:
        print(f"    missing: {line}")
    return 0 if all(verdicts.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
