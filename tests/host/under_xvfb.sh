#!/usr/bin/env bash
# Runs a command on a virtual display of its own: under_xvfb.sh PROGRAM [ARGS…]
set -uo pipefail
# shellcheck source=tests/lib/xvfb.sh
. "$(dirname "$(readlink -f "$0")")/../lib/xvfb.sh"
xvfb_start || exit 1
"$@"
status=$?
xvfb_stop
exit $status
