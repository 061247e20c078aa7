# What the benchmark scripts share: a work directory removed on exit together
# with the processes started for it, nginx set up inside it, and the helpers
# that turn samples into figures.  Sourced by the scripts, not run.

# Stops with a message when one of the tools is not installed.
bench_require() {  # tool...
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps)"; exit 1; }
  done
}

# Sets $work, a fresh directory, and $pids; on exit every pid added to $pids
# is stopped and the directory removed.
bench_work_dir() {
  work="$(mktemp -d)"
  chmod 755 "$work"  # nginx workers may run as another user
  pids=()
  trap bench_cleanup EXIT
}
bench_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# Starts nginx in the foreground of a background job with its pid file, log
# and temporary files under $work/NAME; the http block is the caller's.
start_nginx() {  # name workers http-block
  mkdir -p "$work/$1"
  cat >"$work/$1/nginx.conf" <<CONF
worker_processes $2;
pid $work/$1/nginx.pid;
error_log $work/$1/error.log;
daemon off;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/$1/body;
  proxy_temp_path $work/$1/proxy;
  fastcgi_temp_path $work/$1/fastcgi;
  uwsgi_temp_path $work/$1/uwsgi;
  scgi_temp_path $work/$1/scgi;
  $3
}
CONF
  nginx -c "$work/$1/nginx.conf" &
  pids+=($!)
}

# The middle of three samples read from standard input.
median() { sort -g | sed -n 2p; }
column_median() { awk -v c="$2" '{print $c}' "$1" | median; }  # file column
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

# wrk's latency text ("812.00us", "1.20ms", "1.01s") in milliseconds.
wrk_ms() {
  case "$1" in
    *us) awk -v v="${1%us}" 'BEGIN {print v / 1000}' ;;
    *ms) echo "${1%ms}" ;;
    *s) awk -v v="${1%s}" 'BEGIN {print v * 1000}' ;;
  esac
}

# A kB field of /proc/PID/status (VmRSS, VmHWM, ...) as a number.
status_kib() { awk -v f="$2:" '$1 == f {print $2}' "/proc/$1/status"; }  # pid field
