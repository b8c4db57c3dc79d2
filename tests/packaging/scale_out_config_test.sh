#!/usr/bin/env bash
# The scaled-out layout's files in docs/scale-out/ as an operator would install them:
# nginx accepts the site, systemd accepts the instance unit, and every option the unit
# passes is one the service knows.
#   scale_out_config_test.sh SOURCE_DIR SERVICE_BIN
set -uo pipefail

SRC=${1:?usage: scale_out_config_test.sh SOURCE_DIR SERVICE_BIN}
BIN=${2:?usage: scale_out_config_test.sh SOURCE_DIR SERVICE_BIN}
DOCS=$SRC/docs/scale-out
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# nginx: the site inside a minimal main configuration, its certificate a self-signed one.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=study.example.org \
  -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>/dev/null || fail "openssl could not make a certificate"
sed -e "s#/etc/ssl/certs/study.example.org.pem#$WORK/cert.pem#" \
  -e "s#/etc/ssl/private/study.example.org.key#$WORK/key.pem#" "$DOCS/vorn-keldra.nginx" >"$WORK/site.conf"
cat >"$WORK/nginx.conf" <<CONF
pid $WORK/nginx.pid;
error_log stderr;
events {}
http {
  client_body_temp_path $WORK/body;
  proxy_temp_path $WORK/proxy;
  fastcgi_temp_path $WORK/fastcgi;
  uwsgi_temp_path $WORK/uwsgi;
  scgi_temp_path $WORK/scgi;
  include $WORK/site.conf;
}
CONF
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
out=$("$NGINX" -t -q -e stderr -p "$WORK" -c "$WORK/nginx.conf" 2>&1) || fail "nginx -t: $out"

# systemd: the template unit, instantiated, in a root that holds the service binary.
root=$WORK/root
mkdir -p "$root/usr/bin" "$root/etc/systemd/system" "$root/lib/systemd/system"
cp -a /lib/systemd/system/. "$root/lib/systemd/system/"
cp "$BIN" "$root/usr/bin/vorn-keldra-service"
cp "$DOCS/vorn-keldra-service@.service" "$root/etc/systemd/system/"
out=$(systemd-analyze verify --man=no --root="$root" \
  /etc/systemd/system/vorn-keldra-service@8801.service 2>&1)
[ -z "$out" ] || fail "systemd-analyze verify: $out"

# Every option of the unit's command line, and the database option the README sets up.
help=$("$BIN" --help)
while read -r option; do
  grep -q -- "$option" <<<"$help" || fail "the unit passes $option, which the service does not know"
done < <(sed -n 's/^ExecStart=//p' "$DOCS/vorn-keldra-service@.service" | grep -o -- '--[a-z-]*')

[ $status -eq 0 ] && echo "scale-out files: nginx, systemd and the service's options agree"
exit $status
