#!/usr/bin/env bash
# The Debian packages on this machine, seen from outside: built from a Release
# tree (default build/, which scripts/test has just built with the same flags
# as scripts/package, so only cpack runs), linted, installed as an older
# version and upgraded, the service started by its unit's command line, the
# installed program headless in front of it, then removed (data and settings
# stay) and purged (nothing stays).  Needs root, dpkg and runuser; there is no
# systemd here, so the unit's command line is run as the unit's user.
set -euo pipefail
export LC_ALL=C.UTF-8
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build_dir="${NIVO_PACKAGE_BUILD_DIR:-$root/build}"

unit=/lib/systemd/system/nivo-lm2-service.service
settings=/etc/default/nivo-lm2-service
data=/var/lib/nivo-lm2-service
marker="$data/.left-by-package-test"
password=Adm1nPassw0rd

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "--- ${SECONDS}s $*"; }

[ "$(id -u)" -eq 0 ] || fail "needs root"
for tool in dpkg dpkg-deb runuser curl lintian desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done

installed() { dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qx 'installed\|config-files\|half-installed\|unpacked\|half-configured'; }
if installed nivo-lm2 || installed nivo-lm2-service; then
  # Only a run of this test that stopped half-way may be cleaned up.
  [ -e "$marker" ] || [ ! -d "$data" ] || { echo "skipped: nivo-lm2 packages are installed here for real"; exit 0; }
  dpkg --purge nivo-lm2 nivo-lm2-service >/dev/null
fi

work="$(mktemp -d)"
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # A failed run leaves the machine as it found it.
  if [ -e "$marker" ]; then dpkg --purge nivo-lm2 nivo-lm2-service >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

step "packages from $build_dir"
"$root/scripts/package" "$build_dir" "$work/dist" >"$work/package.log" 2>&1 || { tail -n 40 "$work/package.log"; fail "scripts/package"; }
program_deb="$(echo "$work"/dist/nivo-lm2_*.deb)"
service_deb="$(echo "$work"/dist/nivo-lm2-service_*.deb)"
[ -f "$program_deb" ] && [ -f "$service_deb" ] || fail "expected two packages, got: $(ls "$work/dist")"
version="$(dpkg-deb -f "$service_deb" Version)"
[ "$(dpkg-deb -f "$program_deb" Version)" = "$version" ] || fail "the two packages carry different versions"
dpkg-deb -f "$program_deb" Depends | grep -q 'gstreamer1.0-libav' || fail "the program does not depend on the video decoders"

step "lintian, desktop entry, AppStream"
lintian --fail-on error,warning "$program_deb" "$service_deb" || fail "lintian"
dpkg-deb -x "$program_deb" "$work/program-files"
desktop-file-validate "$work"/program-files/usr/share/applications/*.desktop || fail "desktop-file-validate"
appstreamcli validate --no-net "$work"/program-files/usr/share/metainfo/*.metainfo.xml || fail "appstreamcli"

# An older version of both, the same files under a lower number, to upgrade from.
older() {
  local unpacked="$work/older-$(basename "$1")"
  dpkg-deb -R "$1" "$unpacked"
  sed -i 's/^Version: .*/Version: 0.0.1/' "$unpacked/DEBIAN/control"
  dpkg-deb -Zgzip -b "$unpacked" "$2" >/dev/null
  rm -rf "$unpacked"
}
older "$program_deb" "$work/program-old.deb"
older "$service_deb" "$work/service-old.deb"

# Everything but the package database, logs and caches, to compare after purging.
snapshot() {
  find /etc /usr /var/lib /opt /srv \
    \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/lib/ucf \) -prune -o -print 2>/dev/null | sort
}
snapshot >"$work/before.txt"

step "install 0.0.1"
dpkg -i "$work/program-old.deb" "$work/service-old.deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "installing 0.0.1"; }
touch "$marker"
user="$(sed -n 's/^User=//p' "$unit")"
[ "$user" = nivo-lm2-service ] || fail "unit runs as '$user'"
getent passwd "$user" >/dev/null || fail "no system user $user"
[ "$(stat -c '%U %a' "$data")" = "$user 750" ] || fail "data folder is $(stat -c '%U %a' "$data")"
grep -qx "$settings" /var/lib/dpkg/info/nivo-lm2-service.conffiles || fail "$settings is no conffile"
[ -L /etc/systemd/system/multi-user.target.wants/nivo-lm2-service.service ] || fail "unit not enabled"
# Where systemd's tools are installed: the unit parses, and its sandbox stays
# at an exposure systemd rates "OK" or better (2.0 of 10).
if command -v systemd-analyze >/dev/null; then
  SYSTEMD_LOG_LEVEL=warning systemd-analyze verify "$unit" || fail "systemd-analyze verify"
  systemd-analyze security --offline=yes --threshold=20 "$unit" >"$work/security.txt" ||
    fail "unit sandbox: $(tail -n 1 "$work/security.txt")"
  tail -n 1 "$work/security.txt"
else
  echo "skipped: systemd-analyze verify (systemd-analyze is not installed here)"
fi
# systemd hears when the service listens and restarts a loop that hangs; a
# stop signal reaches the service alone, which ends its conversions itself.
for setting in Type=notify NotifyAccess=main KillMode=mixed; do
  grep -qx "$setting" "$unit" || fail "unit lacks $setting"
done
grep -qx 'WatchdogSec=[1-9][0-9]*s' "$unit" || fail "unit has no WatchdogSec="
as_service() { runuser -u "$user" -- "$@"; }
printf '%s\n' "$password" | as_service nivo-lm2-service add-user --data "$data" --name admin --admin \
  | grep -qx 'added admin (admin)' || fail "first administrator not added"


# The unit's ExecStart (on port $1, default 0) with its Environment= defaults and the settings file
# expanded as systemd does (${X} one word, $X split at spaces).  Only the port
# changes: a real service may hold the configured one on this machine.
unit_command() {
  local -A vars=()
  local line word name
  while IFS= read -r line; do vars["${line%%=*}"]="${line#*=}"; done < <(sed -n 's/^Environment=//p' "$unit")
  while IFS= read -r line; do
    case "$line" in '' | '#'*) continue ;; esac
    line="${line//\"/}"
    vars["${line%%=*}"]="${line#*=}"
  done <"$settings"
  vars[NIVO_LISTEN]="${vars[NIVO_LISTEN]%:*}:${1:-0}"
  command=()
  set -f
  for word in $(sed -n 's/^ExecStart=//p' "$unit"); do
    if [[ "$word" =~ ^\$([A-Za-z_][A-Za-z0-9_]*)$ ]]; then
      command+=(${vars[${BASH_REMATCH[1]}]:-})
      continue
    fi
    while [[ "$word" =~ \$\{([A-Za-z_][A-Za-z0-9_]*)\} ]]; do
      name="${BASH_REMATCH[1]}"
      word="${word//"\${$name}"/${vars[$name]:-}}"
    done
    command+=("$word")
  done
  set +f
}

# Starts a server in the background from / with the given umask and sets
# $origin to the first line it prints.
start_server() {
  local out="$1" mask="$2"; shift 2
  (cd / && umask "$mask" && exec "$@") >"$out" 2>"$out.err" &
  pids+=($!)
  origin=""
  for _ in $(seq 1 150); do
    if [ -s "$out" ]; then origin="$(head -n1 "$out")"; return 0; fi
    kill -0 "${pids[-1]}" 2>/dev/null || { cat "$out.err" >&2; return 1; }
    sleep 0.1
  done
  return 1
}

step "service 0.0.1 by the unit's command line"
unit_command
echo "${command[*]}"
umask_setting="$(sed -n 's/^UMask=//p' "$unit")"
start_server "$work/service.out" "$umask_setting" runuser -u "$user" -- "${command[@]}" ||
  fail "the service did not start"
service_pid="${pids[-1]}"
service_origin="$origin"
[[ "$service_origin" == http://127.0.0.1:*/ ]] || fail "service origin $service_origin"
port="${service_origin%/}"
port="${port##*:}"

# A driver's page holds the chat socket, polls and posts through the upgrade.
node "$root/tests/package/upgrade-client.mjs" "${service_origin%/}" admin "$password" "$work/client-stop" \
  >"$work/client.out" 2>&1 &
client_pid=$!
pids+=("$client_pid")
for _ in $(seq 1 100); do grep -qx ready "$work/client.out" && break; sleep 0.1; done
grep -qx ready "$work/client.out" || fail "upgrade client: $(cat "$work/client.out")"
sleep 2

step "upgrade to $version keeps the database"
dpkg -i "$program_deb" "$service_deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "upgrading"; }
[ "$(dpkg-query -W -f='${Version}' nivo-lm2-service)" = "$version" ] || fail "not upgraded"
[ -s "$data/service.db" ] || fail "database gone after the upgrade"

step "a second add-user of the same name is refused"
if printf 'Other1Passw0rd\n' | as_service nivo-lm2-service add-user --data "$data" --name admin >"$work/again.txt" 2>&1; then
  fail "second admin accepted"
fi
grep -q 'Пользователь с таким именем уже есть' "$work/again.txt" || fail "unclear refusal: $(cat "$work/again.txt")"

# Without systemd here, the test restarts the service as systemd does after an upgrade.
step "restart on port $port while the client goes on"
kill "$(pgrep -P "$service_pid")"
wait "$service_pid" || fail "the old service did not stop cleanly on SIGTERM"
unit_command "$port"
start_server "$work/service.out" "$umask_setting" runuser -u "$user" -- "${command[@]}" ||
  fail "the upgraded service did not start on port $port"
service_pid="${pids[-1]}"
[ "$origin" = "$service_origin" ] || fail "the upgraded service listens at $origin"
sleep 4
touch "$work/client-stop"
wait "$client_pid" || fail "upgrade client: $(cat "$work/client.out")"
summary="$(tail -n 1 "$work/client.out")"
echo "client through the upgrade: $summary"
[[ "$summary" == *'"closeCode":1001'* ]] || fail "the chat socket did not close with 1001"
[[ "$summary" =~ \"longestFailedRun\":[01], ]] || fail "the poll failed more than once in a row"
[[ "$summary" == *'"missing":[]'* ]] || fail "acknowledged posts were lost"
[[ ! "$summary" =~ \"acknowledged\":[0-9], ]] || fail "too few posts were acknowledged"

step "installed program headless against $service_origin"
mkdir -p "$work/program-data"
start_server "$work/program.out" 022 env NIVO_HEADLESS=1 NIVO_DATA_DIR="$work/program-data" \
  NIVO_REMOTE_API="${service_origin%/}" /usr/bin/nivo-lm2 || fail "the program did not start"
program_pid="${pids[-1]}"
program_origin="$origin"
[[ "$program_origin" == http://127.0.0.1:*/ ]] || fail "program origin $program_origin"

touch "$work/cookies"
fetch() {  # fetch PATH [curl args...] -> prints "STATUS BODY"
  local path="$1"; shift
  local status
  status="$(curl -sS -o "$work/body" -w '%{http_code}' -b "$work/cookies" -c "$work/cookies" "$@" "${program_origin%/}$path")"
  printf '%s %s' "$status" "$(cat "$work/body")"
}
page="$(fetch /)"
[[ "$page" == 200\ * ]] && grep -qi '<html' "$work/body" || fail "page: ${page:0:200}"
answer="$(fetch /api/me.php)"
[ "$answer" = '200 {}' ] || fail "me.php signed out: $answer"
answer="$(fetch /api/login.php -H 'Content-Type: application/json' --data "{\"name\":\"admin\",\"password\":\"$password\"}")"
[[ "$answer" == 200\ *'"name":"admin"'* ]] || fail "login with the administrator from before the upgrade: $answer"
answer="$(fetch /api/me.php)"
[[ "$answer" == 200\ *'"role":"admin"'* ]] || fail "me.php signed in: $answer"

# runuser re-raises a signal it forwards, so the service itself gets the TERM.
kill "$program_pid" "$(pgrep -P "$service_pid")"
wait "$service_pid" || fail "the service did not stop cleanly on SIGTERM"

step "remove keeps the data and the settings"
dpkg --remove nivo-lm2 nivo-lm2-service >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "removing"; }
[ -s "$data/service.db" ] || fail "database gone on remove"
snapshot >"$work/removed.txt"
comm -13 "$work/before.txt" "$work/removed.txt" |
  grep -v -e "^$data\(/\|$\)" -e "^$settings$" -e '^/etc/systemd/system/' -e '^/var/lib/systemd/deb-systemd-helper-' \
  >"$work/left.txt" || true
[ ! -s "$work/left.txt" ] || fail "left after remove: $(cat "$work/left.txt")"
echo "kept: $(comm -13 "$work/before.txt" "$work/removed.txt" | grep -v "^$data/" | tr '\n' ' ')"

step "purge leaves nothing"
dpkg --purge nivo-lm2 nivo-lm2-service >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "purging"; }
! getent passwd "$user" >/dev/null || fail "system user left after purge"
! getent group "$user" >/dev/null || fail "system group left after purge"
snapshot >"$work/purged.txt"
diff "$work/before.txt" "$work/purged.txt" >"$work/left.txt" || fail "purge changed the file tree: $(head -n 20 "$work/left.txt")"
echo "package layer passed in ${SECONDS}s"
