#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the service tests, reached only through a Unix socket
# in DIR (no TCP port, so parallel test runs never meet).
#   pg_cluster.sh start DIR   initdb into DIR/data and start it; the socket is DIR/.s.PGSQL.5432
#   pg_cluster.sh stop DIR    stop it at once and remove DIR
#   pg_cluster.sh halt DIR    stop it at once, as a crash would, keeping its data
#   pg_cluster.sh resume DIR  start a halted cluster again
# initdb and postgres refuse to run as root: as root, the cluster belongs to nobody.
set -euo pipefail

BIN=${VK_PG_BIN:-/usr/lib/postgresql/15/bin}
action=${1:?start or stop}
dir=${2:?cluster folder}

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi
}

case $action in
  start)
    for tool in initdb pg_ctl postgres; do
      [ -x "$BIN/$tool" ] || {
        echo "pg_cluster.sh: $BIN/$tool is missing: install Debian's postgresql-15 (./vk test does)" >&2
        exit 1
      }
    done
    if [ -f "$dir/data/postmaster.pid" ]; then as_owner "$BIN/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true; fi
    rm -rf "$dir"
    mkdir -p "$dir"
    [ "$(id -u)" -ne 0 ] || chown nobody: "$dir"
    as_owner "$BIN/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 --no-sync >"$dir/initdb.log" 2>&1 || {
      cat "$dir/initdb.log" >&2
      exit 1
    }
    # fsync off: a test cluster lost in a crash is simply made again.
    as_owner "$BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-k $dir -c listen_addresses= -c fsync=off -c full_page_writes=off -c max_connections=300" \
      start >/dev/null || {
      cat "$dir/server.log" >&2
      exit 1
    }
    ;;
  halt)
    as_owner "$BIN/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null
    ;;
  resume)
    as_owner "$BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-k $dir -c listen_addresses= -c fsync=off -c full_page_writes=off -c max_connections=300" \
      start >/dev/null
    ;;
  stop)
    if [ -d "$dir/data" ]; then as_owner "$BIN/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true; fi
    rm -rf "$dir"
    ;;
  *)
    echo "pg_cluster.sh: start or stop, not $action" >&2
    exit 2
    ;;
esac
