#!/usr/bin/env bash
# Side-by-side benchmark of crvnwebserver against nginx, lighttpd and h2o on
# loopback, with a bare epoll responder (bench/ceiling_responder.cpp) as the
# machine's ceiling for the small file.
#
# Serves one temporary document root (a 1 KiB file and a large file) with all
# servers, then runs them alternately: wrk on the small file with a new
# connection per request and with connections kept open, and curl downloads
# of the large file; then idle and stalled connections and the time SIGTERM
# takes during each flood (bench/floods.py, which starts the servers again
# after each SIGTERM).
# Prints medians, ratios to nginx and to the ceiling, and the targets. It reports figures; it never
# fails on a target (a non-zero exit means the benchmark itself could not run).
#
# Environment:
#   BENCH_ROUNDS    rounds, each A then B (default 5)
#   BENCH_DURATION  wrk duration per run (default 10s)
#   BENCH_CONNS     wrk connections (default 50)
#   BENCH_BIG_MIB   size of the large file in MiB (default 200)
#   BENCH_DOWNLOADS downloads of the large file per round and server (default 3)
#   BENCH_IDLE      idle persistent connections held (default 10000)
#   BENCH_STALLED   stalled connections per flood (default 1000)
#   BENCH_FLOOD_S   seconds each flood is probed (default 40)
#   BENCH_FLOODS    0 leaves the idle and stalled connections out
#   BENCH_FLOOD_ONLY comma list of floods to run (default all; see floods.py)
#   BENCH_MEASURE   0 leaves the wrk and download runs out (floods only)
#   BENCH_PEERS     0 leaves lighttpd and h2o out
#   CRVN_BIN        crvnwebserver binary to use instead of building one
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "$here/.." && pwd)"
rounds="${BENCH_ROUNDS:-5}"
duration="${BENCH_DURATION:-10s}"
conns="${BENCH_CONNS:-50}"
big_mib="${BENCH_BIG_MIB:-200}"
build_dir="$src/build/bench"

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# --- tools -----------------------------------------------------------------
need=""
command -v wrk >/dev/null 2>&1 || need="$need wrk"
[ -x /usr/sbin/nginx ] || command -v nginx >/dev/null 2>&1 || need="$need nginx-light"
command -v curl >/dev/null 2>&1 || need="$need curl"
command -v python3 >/dev/null 2>&1 || need="$need python3"
command -v c++ >/dev/null 2>&1 || need="$need g++"
[ -x /usr/sbin/lighttpd ] || command -v lighttpd >/dev/null 2>&1 || need="$need lighttpd"
[ -x /usr/bin/h2o ] || command -v h2o >/dev/null 2>&1 || need="$need h2o"
if [ -n "$need" ]; then
  echo "installing:$need"
  # Keep the package's own nginx service from starting on port 80.
  made_policy=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    as_root sh -c 'printf "#!/bin/sh\nexit 101\n" > /usr/sbin/policy-rc.d && chmod 755 /usr/sbin/policy-rc.d'
    made_policy=1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # shellcheck disable=SC2086
  if ! as_root apt-get install -y -qq --no-install-recommends $need >/dev/null; then
    as_root apt-get update -qq
    # shellcheck disable=SC2086
    as_root apt-get install -y -qq --no-install-recommends $need >/dev/null
  fi
  [ "$made_policy" = 1 ] && as_root rm -f /usr/sbin/policy-rc.d
fi
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
# Ten thousand idle connections need as many descriptors in every server.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

# --- crvnwebserver -----------------------------------------------------------
if [ -n "${CRVN_BIN:-}" ]; then
  crvn_bin="$CRVN_BIN"
else
  crvn_bin="$build_dir/bin/crvnwebserver"
  if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S "$src" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  if ! cmake --build "$build_dir" --target crvnwebserver -j2 >"$build_dir/bench-build.log" 2>&1; then
    if [ -x "$crvn_bin" ]; then
      echo "warning: build failed (see $build_dir/bench-build.log); using the existing binary" >&2
    else
      cat "$build_dir/bench-build.log" >&2
      echo "error: cannot build crvnwebserver" >&2
      exit 1
    fi
  fi
fi
[ -x "$crvn_bin" ] || { echo "error: no crvnwebserver at $crvn_bin" >&2; exit 1; }

# --- scratch space, cleanup ------------------------------------------------
tmp="$(mktemp -d /tmp/crvn-bench.XXXXXX)"
crvn_pid=""
nginx_pid=""
lighttpd_pid=""
h2o_pid=""
ceiling_pid=""

stop_pid() {   # pid: TERM, bounded wait, then KILL
  local pid="$1" i
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 1 150); do
    kill -0 "$pid" 2>/dev/null || break
    # floods.py stops servers with SIGTERM: this shell has yet to reap them.
    [ "$(ps -o stat= -p "$pid" 2>/dev/null)" != Z ] || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  stop_pid "$crvn_pid"
  stop_pid "$nginx_pid"
  stop_pid "$lighttpd_pid"
  stop_pid "$h2o_pid"
  stop_pid "$ceiling_pid"
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# nginx workers may run as another user: the tree must be readable.
chmod 755 "$tmp"
docroot="$tmp/www"
mkdir -p "$docroot" "$tmp/crvn" "$tmp/nginx" "$tmp/lighttpd" "$tmp/h2o" "$tmp/ceiling"
head -c 1024 /dev/urandom > "$docroot/small.bin"
head -c "$((big_mib * 1024 * 1024))" /dev/urandom > "$docroot/big.bin"
# The answer nobody reads, and a CGI script that reads its request body.
head -c 50000000 /dev/urandom > "$docroot/fifty.bin"
printf '%s\n' 'cat >/dev/null' "printf 'Content-Type: text/plain\\r\\n\\r\\nok'" \
  > "$docroot/sink.cgi"
chmod 644 "$docroot"/*
chmod 755 "$docroot"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
crvn_port="$(free_port)"
nginx_port="$(free_port)"
while [ "$nginx_port" = "$crvn_port" ]; do nginx_port="$(free_port)"; done

wait_listening() {   # port pid name
  local i
  for i in $(seq 1 100); do
    if ! kill -0 "$2" 2>/dev/null; then
      echo "error: $3 exited at start" >&2
      return 1
    fi
    if curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$1/small.bin"; then
      return 0
    fi
    sleep 0.1
  done
  echo "error: $3 does not answer on 127.0.0.1:$1" >&2
  return 1
}

# crvnwebserver reads crvnwebserver.conf beside the program.
cp "$crvn_bin" "$tmp/crvn/crvnwebserver"
cat > "$tmp/crvn/crvnwebserver.conf" <<EOF
root $docroot
ports 127.0.0.1:$crvn_port
max_threads 100
keep_alive yes
keep_alive_timeout 30
cgi_interp /bin/sh
EOF
crvn_start="cd '$tmp/crvn' && exec ./crvnwebserver -desktop >>'$tmp/crvn/out.log' 2>&1"
(cd "$tmp/crvn" && exec ./crvnwebserver -desktop) >"$tmp/crvn/out.log" 2>&1 &
crvn_pid=$!
if ! wait_listening "$crvn_port" "$crvn_pid" crvnwebserver; then
  tail -n 20 "$tmp/crvn/out.log" >&2
  exit 1
fi

# As root, workers keep root's identity so that no service account is needed.
nginx_user=""
[ "$(id -u)" = 0 ] && nginx_user="user root;"
cat > "$tmp/nginx/nginx.conf" <<EOF
worker_processes 2;
daemon off;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
$nginx_user
worker_rlimit_nofile 65536;
events { worker_connections 20000; }
http {
    access_log off;
    sendfile on;
    keepalive_timeout 30s;
    default_type application/octet-stream;
    client_body_temp_path $tmp/nginx/body;
    proxy_temp_path $tmp/nginx/proxy;
    fastcgi_temp_path $tmp/nginx/fastcgi;
    uwsgi_temp_path $tmp/nginx/uwsgi;
    scgi_temp_path $tmp/nginx/scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        root $docroot;
        # A body nginx reads whole: PUT into a scratch folder.
        location /put/ {
            root $tmp/nginx/dav;
            dav_methods PUT;
            create_full_put_path on;
        }
    }
}
EOF
mkdir -p "$tmp/nginx/dav"
nginx_start="exec '$nginx_bin' -p '$tmp/nginx/' -e '$tmp/nginx/error.log' -c '$tmp/nginx/nginx.conf' >>'$tmp/nginx/out.log' 2>&1"
"$nginx_bin" -p "$tmp/nginx/" -e "$tmp/nginx/error.log" -c "$tmp/nginx/nginx.conf" \
  >"$tmp/nginx/out.log" 2>&1 &
nginx_pid=$!
if ! wait_listening "$nginx_port" "$nginx_pid" nginx; then
  cat "$tmp/nginx/out.log" "$tmp/nginx/error.log" >&2 2>/dev/null || true
  exit 1
fi

# lighttpd is a third column when it is installed (Debian's lighttpd).
lighttpd_bin="$(command -v lighttpd || true)"
if [ -z "$lighttpd_bin" ] && [ -x /usr/sbin/lighttpd ]; then lighttpd_bin=/usr/sbin/lighttpd; fi
extra_servers=()
extra_restarts=()
[ "${BENCH_PEERS:-1}" != 0 ] || lighttpd_bin=""
if [ -n "$lighttpd_bin" ]; then
  lighttpd_port="$(free_port)"
  while [ "$lighttpd_port" = "$crvn_port" ] || [ "$lighttpd_port" = "$nginx_port" ]; do
    lighttpd_port="$(free_port)"
  done
  cat > "$tmp/lighttpd/lighttpd.conf" <<EOF
server.document-root = "$docroot"
server.bind = "127.0.0.1"
server.port = $lighttpd_port
server.errorlog = "$tmp/lighttpd/error.log"
server.max-connections = 20000
server.max-fds = 65536
server.max-keep-alive-idle = 30
server.max-keep-alive-requests = 1000
mimetype.assign = ( "" => "application/octet-stream" )
EOF
  "$lighttpd_bin" -D -f "$tmp/lighttpd/lighttpd.conf" >"$tmp/lighttpd/out.log" 2>&1 &
  lighttpd_pid=$!
  if wait_listening "$lighttpd_port" "$lighttpd_pid" lighttpd; then
    extra_servers=(--server "lighttpd:$lighttpd_pid:$lighttpd_port")
    extra_restarts=(--restart "lighttpd=exec '$lighttpd_bin' -D -f '$tmp/lighttpd/lighttpd.conf' >>'$tmp/lighttpd/out.log' 2>&1")
  else
    cat "$tmp/lighttpd/out.log" "$tmp/lighttpd/error.log" >&2 2>/dev/null || true
    echo "warning: lighttpd left out" >&2
    stop_pid "$lighttpd_pid"
    lighttpd_pid=""
  fi
fi

# h2o as well (Debian's h2o): two threads like the others' two workers.
h2o_bin="$(command -v h2o || true)"
[ "${BENCH_PEERS:-1}" != 0 ] || h2o_bin=""
if [ -n "$h2o_bin" ]; then
  h2o_port="$(free_port)"
  h2o_user=""
  [ "$(id -u)" = 0 ] && h2o_user="user: root"
  cat > "$tmp/h2o/h2o.conf" <<EOF
$h2o_user
num-threads: 2
max-connections: 20000
http1-request-timeout: 30
pid-file: $tmp/h2o/h2o.pid
error-log: $tmp/h2o/error.log
listen:
  host: 127.0.0.1
  port: $h2o_port
hosts:
  default:
    paths:
      /:
        file.dir: $docroot
EOF
  "$h2o_bin" -c "$tmp/h2o/h2o.conf" >"$tmp/h2o/out.log" 2>&1 &
  h2o_pid=$!
  if wait_listening "$h2o_port" "$h2o_pid" h2o; then
    extra_servers+=(--server "h2o:$h2o_pid:$h2o_port")
    extra_restarts+=(--restart "h2o=exec '$h2o_bin' -c '$tmp/h2o/h2o.conf' >>'$tmp/h2o/out.log' 2>&1")
  else
    cat "$tmp/h2o/out.log" "$tmp/h2o/error.log" >&2 2>/dev/null || true
    echo "warning: h2o left out" >&2
    stop_pid "$h2o_pid"
    h2o_pid=""
  fi
fi

# The ceiling: one loop per core, a fixed 1 KiB answer to any head.
c++ -O2 -std=c++17 -pthread -Wall -Wextra -Werror \
  -o "$tmp/ceiling/ceiling_responder" "$here/ceiling_responder.cpp"
ceiling_port="$(free_port)"
"$tmp/ceiling/ceiling_responder" "$ceiling_port" "$(nproc)" >"$tmp/ceiling/out.log" 2>&1 &
ceiling_pid=$!
if ! wait_listening "$ceiling_port" "$ceiling_pid" ceiling_responder; then
  cat "$tmp/ceiling/out.log" >&2
  exit 1
fi

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "crvnwebserver: $crvn_bin (pid $crvn_pid, 127.0.0.1:$crvn_port)"
echo "nginx:         $("$nginx_bin" -v 2>&1 | sed 's/^nginx version: //') (pid $nginx_pid, 127.0.0.1:$nginx_port)"
if [ -n "$h2o_pid" ]; then
  echo "h2o:           $("$h2o_bin" -v 2>&1 | head -n 1) (pid $h2o_pid, 127.0.0.1:$h2o_port)"
fi
if [ -n "$lighttpd_pid" ]; then
  echo "lighttpd:      $("$lighttpd_bin" -v 2>&1 | head -n 1) (pid $lighttpd_pid, 127.0.0.1:$lighttpd_port)"
fi
echo "ceiling:       bench/ceiling_responder.cpp, $(nproc) loops (pid $ceiling_pid, 127.0.0.1:$ceiling_port)"

[ "${BENCH_MEASURE:-1}" = 0 ] || python3 "$here/measure.py" \
  --rounds "$rounds" --duration "$duration" --conns "$conns" --big-mib "$big_mib" \
  --downloads "${BENCH_DOWNLOADS:-3}" \
  --server "crvnwebserver:$crvn_pid:$crvn_port" \
  --server "nginx:$nginx_pid:$nginx_port" "${extra_servers[@]}" \
  --ceiling "ceiling:$ceiling_pid:$ceiling_port"
echo
only=()
IFS=, read -r -a flood_names <<<"${BENCH_FLOOD_ONLY:-}"
for name in "${flood_names[@]}"; do only+=(--flood "$name"); done
[ "${BENCH_FLOODS:-1}" = 0 ] || python3 "$here/floods.py" \
  --idle "${BENCH_IDLE:-10000}" --stalled "${BENCH_STALLED:-1000}" --seconds "${BENCH_FLOOD_S:-40}" \
  --server "crvnwebserver:$crvn_pid:$crvn_port" --restart "crvnwebserver=$crvn_start" \
  --body-target "crvnwebserver=POST:/sink.cgi" \
  --server "nginx:$nginx_pid:$nginx_port" --restart "nginx=$nginx_start" \
  --body-target "nginx=PUT:/put/slow.bin" \
  "${extra_servers[@]}" "${extra_restarts[@]}" "${only[@]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
