#!/usr/bin/env bash
# The reference service scaled out on one machine: one PostgreSQL, N service instances
# sharing it, and nginx on ADDRESS balancing between them round-robin, as an operator
# would lay it out (docs/scale-out.md) but on loopback and in a temporary folder.
#
#   tests/lib/scaled_service.sh ADDRESS N SERVICE_BIN [SERVICE_OPTION…]
#
# Runs in the foreground: prints "ready ADDRESS" once nginx answers, then waits; SIGTERM
# or SIGINT stops nginx, the instances and PostgreSQL and removes the folder. Each answer
# carries X-Vk-Instance (the instance's port), so tests can tell the instances apart.
# VK_SCALED_INSTANCE_PORTS (e.g. "18801 18802") fixes the instances' ports; by default
# they are free ones picked at start.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
[ $# -ge 3 ] || { echo "usage: $0 ADDRESS N SERVICE_BIN [SERVICE_OPTION…]" >&2; exit 2; }
ADDRESS=$1
COUNT=$2
BIN=$3
shift 3
EXTRA=("$@")

say() { printf 'scaled: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

[ -x "$BIN" ] || die "no service binary at $BIN"
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || die "nginx is missing (Debian package nginx)"
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[[ $COUNT =~ ^[1-9][0-9]?$ ]] || die "N must be a number from 1 to 99"

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
wait_for_port() { # PORT WHAT PID
  for _ in $(seq 1 150); do
    answers "$1" && return 0
    kill -0 "$3" 2>/dev/null || die "$2 exited at start"
    sleep 0.1
  done
  die "$2 did not answer on port $1 within 15 s"
}

# shellcheck source=tests/lib/postgres.sh
. "$ROOT/tests/lib/postgres.sh"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vk-scaled.XXXXXX")
# nginx's workers run as nobody under root and read their temporary folders from here.
chmod 0755 "$WORK"
PIDS=()
# shellcheck disable=SC2317 # run by the traps below
stop_all() {
  trap - EXIT INT TERM
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  pg_cluster_stop
  rm -rf "$WORK"
}
trap stop_all EXIT
trap 'exit 0' INT TERM

pg_cluster_start "$(free_port)" || die "no PostgreSQL"

read -r -a PORTS <<<"${VK_SCALED_INSTANCE_PORTS:-}"
UPSTREAMS=""
for i in $(seq 1 "$COUNT"); do
  port=${PORTS[$((i - 1))]:-$(free_port)}
  answers "$port" && die "port $port is taken"
  "$BIN" --listen "127.0.0.1:$port" --data "$WORK/instance-$i" --database "$PG_URL" \
    --trusted-proxy 127.0.0.1 --public-url "http://$ADDRESS" "${EXTRA[@]}" \
    >"$WORK/instance-$i.log" 2>&1 &
  PIDS+=($!)
  # The first instance brings the shared database up to date; the others find it so.
  wait_for_port "$port" "instance $i (log: $WORK/instance-$i.log)" "$!"
  UPSTREAMS+="    server 127.0.0.1:$port;"$'\n'
done

mkdir -p "$WORK/nginx"
cat >"$WORK/nginx.conf" <<EOF
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  upstream vorn_keldra {
$UPSTREAMS    keepalive 32;
  }
  server {
    listen $ADDRESS;
    client_max_body_size 64k;
    location / {
      proxy_pass http://vorn_keldra;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host \$host;
      proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
      add_header X-Vk-Instance \$upstream_addr always;
    }
  }
}
EOF
answers "${ADDRESS##*:}" && die "something already listens on $ADDRESS"
"$NGINX" -e stderr -p "$WORK/nginx" -c "$WORK/nginx.conf" -g 'daemon off;' 2>"$WORK/nginx.log" &
PIDS+=($!)
wait_for_port "${ADDRESS##*:}" "nginx (log: $WORK/nginx.log)" "$!"
echo "ready $ADDRESS"
# Stays until told to stop, or until a part of the layout exits by itself.
wait -n "${PIDS[@]}" || true
say "a part of the layout exited; stopping the rest"
exit 1
