#!/usr/bin/env bash
# Throwaway PostgreSQL clusters for the scripts that need one (the scaled-out run, the
# benches, the scaled end-to-end test): Debian's postgresql-15 binaries, a cluster folder
# of its own, loopback only, password-less for its one user on this machine alone.
# PostgreSQL refuses to run as root, so under root the cluster belongs to "nobody".
#
#   . tests/lib/postgres.sh
#   pg_cluster_start PORT   a new folder under $TMPDIR (PG_DIR), initdb into it, start on
#                           127.0.0.1:PORT (socket in PG_DIR), create database "vk"; sets
#                           PG_URL; fails with a message
#   pg_cluster_stop         fast shutdown and the folder removed (safe when never started)

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
PG_URL=""
PG_DIR=""

pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

pg_cluster_start() { # PORT
  local port=$1 dir
  if [ ! -x "$PG_BIN/initdb" ]; then
    echo "postgres: no $PG_BIN/initdb (Debian package postgresql-15)" >&2
    return 1
  fi
  # Directly under the temporary folder: the server's user must be able to reach it.
  dir=$(mktemp -d "${TMPDIR:-/tmp}/vk-postgres.XXXXXX") || return 1
  PG_DIR=$dir
  [ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$dir"
  pg_as_owner "$PG_BIN/initdb" -D "$dir/data" -U vk --auth=trust -E UTF8 --locale=C.UTF-8 \
    >"$dir/initdb.log" 2>&1 || {
    echo "postgres: initdb failed (log: $dir/initdb.log)" >&2
    return 1
  }
  pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c max_connections=200" start \
    >/dev/null || {
    echo "postgres: the server did not start on port $port (log: $dir/server.log)" >&2
    return 1
  }
  pg_as_owner "$PG_BIN/psql" -h "$dir" -p "$port" -U vk -d postgres -qAt \
    -c "CREATE DATABASE vk" >/dev/null || {
    echo "postgres: could not create the database" >&2
    return 1
  }
  # shellcheck disable=SC2034 # read by the scripts that source this file
  PG_URL="postgresql://vk@127.0.0.1:$port/vk"
}

pg_cluster_stop() {
  [ -n "$PG_DIR" ] || return 0
  if [ -f "$PG_DIR/data/postmaster.pid" ]; then
    pg_as_owner "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$PG_DIR"
  PG_DIR=""
}
