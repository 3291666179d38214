#!/usr/bin/env bash
# Benchmarks Ombrik against reference tools on loopback and writes bench/RESULTS.md.
#
#   bash bench/run.sh [RUNS [SLOW_RUNS]]
#   OMBRIK_BENCH_ROWS="many big" bash bench/run.sh 5
#
# RUNS measured runs of each side (default 7); SLOW_RUNS (default RUNS) for the slow ones: the
# rate-limited album with -j 1 (~50 s a run) and the cut-and-resumed 1 GiB file.
# OMBRIK_BENCH_ROWS names the groups of rows to run (default: all): listing (the extraction rows
# and the window's listing), big (the 1 GiB file), many (the 500 files: time, CPU time, against
# a flush, and the window's download of them), limited (the 48 slow tracks), paced, tagged,
# stalls (the window's GUI thread), resume, micro (CPU per track). Only a run of all of them
# writes bench/RESULTS.md; a subset prints its table.
#
# Builds in release mode (build-bench/), starts the loopback album service (HTTPS) and nginx
# (HTTP, a temporary configuration) serving generated files, with the album service's play
# addresses pointing at nginx; runs each benchmark and its reference alternately; prints the
# table and writes it to bench/RESULTS.md. nginx has three servers: one at full speed, one
# that sends each answer at 2 MiB/s (48 x 2 MiB tracks, for concurrent downloads) and logs the
# body bytes it sends (for the resumed file), and one that serves saved page answers. A second
# album service points its play addresses at the limited server; a third delays every page
# answer by 20 ms. The generated files (1 GiB + 500 x 256 KiB + 48 x 2 MiB)
# are kept in build-bench/bench-data for later runs; OMBRIK_BENCH_DATA names another place.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-7}
slow_runs=${2:-$runs}
build=$root/build-bench
data=${OMBRIK_BENCH_DATA:-$build/bench-data}

all_rows="listing big many limited paced tagged stalls resume micro"
rows_wanted=${OMBRIK_BENCH_ROWS:-$all_rows}
for group in $rows_wanted; do
  [[ " $all_rows " == *" $group "* ]] || { echo "bench: no rows called '$group' (there are: $all_rows)" >&2; exit 2; }
done
wanted() { [[ " $rows_wanted " == *" $1 "* ]]; }

bash scripts/install-deps.sh
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DOMBRIK_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j2 --target ombrik-cli ombrik-album-service ombrik-bench-measure \
  ombrik-bench-window ombrik_extraction_bench ombrik_json_bench

cli=$build/src/cli/ombrik-cli
service=$build/tools/album_service/ombrik-album-service
measure=$build/bench/ombrik-bench-measure
window=$build/bench/ombrik-bench-window

tmp=$(mktemp -d /tmp/ombrik-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# ---- the served files ---------------------------------------------------------------------
# Play addresses are <origin>/audio/<album>/<n>.wav: album 1000001 holds the 1 GiB file,
# album 1000500 the 500 small ones.
echo "bench: files in $data"
mkdir -p "$data/audio/1000001" "$data/audio/1000500"
# The files are real WAV files (a PCM header over noise): the stock types call .wav text/plain,
# and only a body that starts like audio is saved then; tagging them is tagging audio. The header
# says 16-bit mono at 44.1 kHz and the rest is samples.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
wav_header() {  # total bytes of the file
  printf "RIFF$(le32 $(($1 - 8)))WAVEfmt $(le32 16)\\x01\\x00\\x01\\x00$(le32 44100)$(le32 88200)\\x02\\x00\\x10\\x00data$(le32 $(($1 - 44)))"
}
big=$data/audio/1000001/1.wav
if [ "$(stat -c %s "$big" 2>/dev/null || echo 0)" != 1073741824 ] || [ "$(head -c 4 "$big")" != RIFF ]; then
  { wav_header 1073741824; head -c $((1073741824 - 44)) /dev/urandom; } >"$big.tmp" && mv "$big.tmp" "$big"
fi
if [ "$(head -c 4 "$data/audio/1000500/500.wav" 2>/dev/null)" != RIFF ]; then
  for n in $(seq 1 500); do
    { wav_header 262144; head -c 262100 /dev/urandom; } >"$data/audio/1000500/$n.wav"
  done
fi
chmod -R a+rX "$data"

# ---- nginx on three free loopback ports ----------------------------------------------------
# PORT: every file at full speed. PORT+1 ("limited"): the 48 tracks of the concurrent
# benchmark (its own root, $data/limited) at 2 MiB/s per answer, as a slow link gives each
# connection, and the 1 GiB file at full speed for its first half, then slowly, so that the
# resume benchmark can cut it close to 512 MiB. It logs the body bytes of each answer.
# nginx's limit_rate R lets an answer have R x (whole seconds since its start + 1) bytes: one
# second's worth at once. At "2m" a 2 MiB track would go out in one burst in ~3 ms and no
# connection would ever wait; "1m" sends 1 MiB at once and the second MiB one second later,
# so each 2 MiB track takes 1.0 s on its connection, as on a link of 2 MiB/s.
# PORT+2 ("pages"): the album service's page answers, saved once as files ($tmp/pages), so
# that a listing over it costs neither TLS nor the service's work and the client's CPU shows.
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
mkdir -p "$tmp/nginx/logs"
nginx_port=
for port in $(seq 18480 4 18580); do
  port_free "$port" && port_free "$((port + 1))" && port_free "$((port + 2))" && port_free "$((port + 3))" || continue
  cat >"$tmp/nginx/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/logs/error.log warn;
user $(id -un) $(id -gn);
events { worker_connections 64; }
http {
  access_log off;
  log_format sent '\$request_uri \$status \$body_bytes_sent "\$http_range"';
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  # Debian's stock types, as a listener's own server has them: .wav is not among them, so it goes
  # out as text/plain.
  include /etc/nginx/mime.types;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $data;
  }
  server {
    listen 127.0.0.1:$((port + 1));
    root $data/limited;
    access_log $tmp/nginx/logs/limited.log sent;
    limit_rate 1m;
    location /audio/1000001/ {
      root $data;
      # With the allowance above, 4 MiB/s past the half keeps the overshoot before the
      # kill within ~8 MiB.
      limit_rate_after 512m;
      limit_rate 4m;
    }
  }
  server {
    listen 127.0.0.1:$((port + 3));
    root $data/limited;
  }
  server {
    listen 127.0.0.1:$((port + 2));
    root $tmp;
    location / {
      default_type application/json;
      try_files /pages/\$arg_albumId-\$arg_page-\$arg_pageSize.json =404;
    }
  }
}
EOF
  nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/logs/error.log" 2>>"$tmp/nginx/logs/start.log" &
  nginx_pid=$!
  for _ in $(seq 50); do
    if ! port_free "$port" && ! port_free "$((port + 1))" && ! port_free "$((port + 2))" && ! port_free "$((port + 3))"; then
      nginx_port=$port
      break
    fi
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -n "$nginx_port" ]; then pids+=("$nginx_pid"); break; fi
  kill "$nginx_pid" 2>/dev/null || true
done
[ -n "$nginx_port" ] || { echo "bench: nginx did not start" >&2; cat "$tmp/nginx/logs/"* >&2; exit 1; }
files=http://127.0.0.1:$nginx_port
limited=http://127.0.0.1:$((nginx_port + 1))
pages=http://127.0.0.1:$((nginx_port + 2))
unlimited=http://127.0.0.1:$((nginx_port + 3))
echo "bench: nginx at $files, limited at $limited, pages at $pages, the limited files at full speed at $unlimited"

# ---- the album services (HTTPS), play addresses on nginx ------------------------------------
# start_service VARIABLE PLAY_ORIGIN NAME [OPTION...]: sets VARIABLE to the service's origin.
start_service() {
  "$service" --only https --play-origin "$2" --cert-out "$tmp/$3.pem" "${@:4}" >"$tmp/$3.out" 2>"$tmp/$3.log" &
  pids+=("$!")
  for _ in $(seq 100); do [ -s "$tmp/$3.out" ] && break; sleep 0.05; done
  local origin
  origin=$(head -n1 "$tmp/$3.out")
  [ -n "$origin" ] || { echo "bench: the album service ($3) did not start" >&2; exit 1; }
  printf -v "$1" %s "$origin"
}
start_service api "$files" service
start_service limited_api "$limited" limited-service
start_service delayed_api "$files" delayed-service --answer-delay-ms 20
start_service unlimited_api "$unlimited" unlimited-service
echo "bench: album service at $api; with play addresses on the limited server at $limited_api;" \
  "delaying every page answer 20 ms at $delayed_api"
export OMBRIK_API_ORIGIN=$api
# Ombrik checks certificates: it trusts the services' own, as a bundle; so does curl.
cat "$tmp/service.pem" "$tmp/limited-service.pem" "$tmp/delayed-service.pem" "$tmp/unlimited-service.pem" >"$tmp/ca.pem"
export OMBRIK_CA_FILE=$tmp/ca.pem

out=$tmp/out
clean_out="rm -rf $out && mkdir -p $out"

# The page requests of one listing, taken from the service's log, become the reference's URL
# list: page_paths ALBUM OUTPUT lists the album and writes the request paths, one a line.
page_paths() {
  local before after
  before=$(wc -l <"$tmp/service.log")
  "$cli" list "$1" -q >"$2.list"
  after=$(wc -l <"$tmp/service.log")
  sed -n "$((before + 1)),${after}p" "$tmp/service.log" | awk '$1 == "GET" && $2 ~ /^\/m-revision\// { print $2 }' >"$2"
}
# curl_config ORIGIN PATHS: a curl configuration that fetches each path from ORIGIN.
curl_config() { awk -v o="$1" '{ print "url = \"" o $0 "\"\noutput = \"/dev/null\"" }' "$2"; }
page_paths 1010000 "$tmp/extract.paths"
cp "$tmp/extract.paths.list" "$tmp/list.txt"
extract_requests=$(wc -l <"$tmp/extract.paths")
rows=$(wc -l <"$tmp/list.txt")
curl_config "$api" "$tmp/extract.paths" >"$tmp/extract.curl"
curl_config "$delayed_api" "$tmp/extract.paths" >"$tmp/delayed.curl"
curl_config "$pages" "$tmp/extract.paths" >"$tmp/pages.curl"
# The same answers as files for nginx, named by the query as its try_files expects; the
# listing over them must give the same rows.
mkdir -p "$tmp/pages"
while read -r path; do
  query=${path#*\?}
  declare -A arg=()
  for pair in ${query//&/ }; do arg[${pair%%=*}]=${pair#*=}; done
  curl -sf --cacert "$tmp/ca.pem" -o "$tmp/pages/${arg[albumId]}-${arg[page]}-${arg[pageSize]}.json" "$api$path" ||
    { echo "bench: could not save the page $path" >&2; exit 1; }
  unset arg
done <"$tmp/extract.paths"
chmod -R a+rX "$tmp/pages"
"$cli" list 1010000 -q --api-origin "$pages" >"$tmp/pages-list.txt"
cmp -s "$tmp/list.txt" "$tmp/pages-list.txt" ||
  { echo "bench: the listing over the saved pages differs from the service's" >&2; exit 1; }
page_paths 1100000 "$tmp/huge.paths"
huge_rows=$(wc -l <"$tmp/huge.paths.list")
huge_requests=$(wc -l <"$tmp/huge.paths")
curl_config "$api" "$tmp/huge.paths" >"$tmp/huge.curl"
for n in $(seq 1 500); do
  printf 'url = "%s/audio/1000500/%d.wav"\noutput = "%s/%d.wav"\n' "$files" "$n" "$out" "$n"
done >"$tmp/many.curl"
echo "bench: extraction of album 1010000: $rows rows, $extract_requests requests;" \
  "album 1100000: $huge_rows rows, $huge_requests requests"

# Sanity: both sides fetch the same bytes.
rm -rf "$out" && mkdir -p "$out"
"$cli" get 1000500 -o "$out" -q
cmp -s "$out"/*第1首.wav "$data/audio/1000500/1.wav" ||
  { echo "bench: a downloaded file differs from the served one" >&2; exit 1; }

# ---- the 48 limited tracks: album 1000500 at list positions 1-48, on the limited server ------
"$cli" list 1000500 --items 1-48 --api-origin "$limited_api" -q >"$tmp/limited-list.txt"
awk -F'\t' '{ print $3 }' "$tmp/limited-list.txt" >"$tmp/limited-urls.txt"
[ "$(wc -l <"$tmp/limited-urls.txt")" = 48 ] ||
  { echo "bench: album 1000500 --items 1-48 did not list 48 tracks" >&2; exit 1; }
while read -r url; do
  file=$data/limited${url#"$limited"}
  # WAV files like the others: random bytes served as text/plain are refused as a document.
  if [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" != 2097152 ] || [ "$(head -c 4 "$file")" != RIFF ]; then
    mkdir -p "$(dirname "$file")"
    { wav_header 2097152; head -c $((2097152 - 44)) /dev/urandom; } >"$file"
  fi
  name=$(basename "$url")
  printf '%s\n  out=%s\n' "$url" "$name" >>"$tmp/limited.aria2"
  printf 'url = "%s"\noutput = "%s/%s"\n' "$url" "$out" "$name" >>"$tmp/limited.curl"
done <"$tmp/limited-urls.txt"
chmod -R a+rX "$data/limited"
limited_get="$cli get 1000500 --items 1-48 --api-origin $limited_api -o $out -q"
# The same 48 files from a server that does not hold them back: the pace is ours (or aria2's
# overall limit, the reference).
paced_get="$cli get 1000500 --items 1-48 --api-origin $unlimited_api -o $out -q -j 8 --limit-rate 2M"
sed "s,^$limited,$unlimited," "$tmp/limited.aria2" >"$tmp/unlimited.aria2"
# One connection per file (-x 1), eight files at once; a clean folder each run, so no control
# files or renamed copies are left between runs.
aria2="aria2c -q -j 8 -x 1 --allow-overwrite=true --auto-file-renaming=false -d $out -i $tmp/limited.aria2"

declare -A measured
# measure NAME RUNS SETUP OMBRIK_COMMAND REFERENCE_COMMAND [CHECK]
# CHECK runs after each measured command of either side; a run whose check fails counts as failed.
measure() {
  local name=$1
  echo "bench: $name ($2 runs each)"
  local lines
  lines=$("$measure" "$2" "$3" "$4" "$5" "${6:-}")
  sed 's/^/  /' <<<"$lines"
  measured[$name]="$(sed -n 1p <<<"$lines")|$(sed -n 2p <<<"$lines")"
}

# Every download row checks, after each run of either side, that every file arrived whole: a
# reference that fetched nothing must not pass for fast. files_there COUNT BYTES
files_there() {
  echo "test \"\$(find $out -maxdepth 1 -type f -name '*.wav' -size ${2}c | wc -l)\" = $1 &&" \
    "test \"\$(find $out -maxdepth 1 -type f | wc -l)\" = $1"
}
# A reference with the same durability as ours, which flushes every file before its rename and
# the folder: curl, then a flush of what it wrote. The flush's own time goes to a file of its
# own, so that the row shows that it ran and what it cost. flush_script NAME CURL_COMMAND
# SYNC_COMMAND writes $tmp/NAME.sh and sets nothing; its flush times go to $tmp/NAME.times.
flush_script() {
  cat >"$tmp/$1.sh" <<SCRIPT
$2 || exit 1
start=\$(date +%s%N)
$3 || exit 1
end=\$(date +%s%N)
echo \$(((end - start) / 1000)) >>$tmp/$1.times
SCRIPT
}
# median_line FILE: "<median> <min> <max> 0 0 <failed>" of the seconds in FILE, one a line (the
# measure line's layout); microseconds with "us" as the second argument.
median_line() {
  sort -n "$1" | awk -v scale="${2:-s}" '{ v[NR] = scale == "us" ? $1 / 1e6 : $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.4f %.4f %.4f 0 0 %d", m, v[1], v[NR], NR ? 0 : 1 }'
}

curl_pages="curl -sf --cacert $tmp/ca.pem --config"
if wanted listing; then
  measure extract "$runs" "" "$cli list 1010000 -q >/dev/null" "$curl_pages $tmp/extract.curl"
  measure extract-files "$runs" "" "$cli list 1010000 -q --api-origin $pages >/dev/null" \
    "$curl_pages $tmp/pages.curl"
  delayed_list="$cli list 1010000 -q --api-origin $delayed_api >/dev/null"
  measure extract-delayed-serial "$runs" "" "$delayed_list" "$curl_pages $tmp/delayed.curl"
  measure extract-delayed-parallel "$runs" "" "$delayed_list" \
    "$curl_pages $tmp/delayed.curl -Z --parallel-max 4 2>/dev/null"
  measure huge "$runs" "" "$cli list 1100000 >/dev/null" "$curl_pages $tmp/huge.curl"
  # The window program also notes each run's time from the press of the button to the painted
  # list; those times against the same command-line runs make a second row.
  window_runs=$tmp/window-runs.txt
  measure window "$runs" "" "env QT_QPA_PLATFORM=offscreen $window 1010000 $window_runs 2>/dev/null" \
    "$cli list 1010000 -q >/dev/null"
  measured[window-run]="$(median_line "$window_runs")|${measured[window]#*|}"
fi

if wanted big; then
  big_there=$(files_there 1 1073741824)
  for j in 1 8; do
    flush_script "big-flush-j$j" "curl -s -o $out/1.wav $files/audio/1000001/1.wav" "sync -d $out/1.wav && sync $out"
    measure "big-j$j" "$runs" "$clean_out" "$cli get 1000001 -j $j -o $out -q" \
      "curl -s -o $out/1.wav $files/audio/1000001/1.wav" "$big_there"
    measure "big-sync-j$j" "$runs" "$clean_out" "$cli get 1000001 -j $j -o $out -q" \
      "bash $tmp/big-flush-j$j.sh" "$big_there"
  done
fi
if wanted many; then
  many_there=$(files_there 500 262144)
  for j in 1 8; do
    # `sync FILE...` flushes each file in turn (fsync), then the folder: what ours does per file.
    flush_script "many-flush-j$j" "curl -s --config $tmp/many.curl" "sync $out/*.wav $out"
    measure "many-j$j" "$runs" "$clean_out" "$cli get 1000500 -j $j -o $out -q" \
      "curl -s --config $tmp/many.curl" "$many_there"
    measure "many-sync-j$j" "$runs" "$clean_out" "$cli get 1000500 -j $j -o $out -q" \
      "bash $tmp/many-flush-j$j.sh" "$many_there"
  done
  # The window downloads one track at a time: its 500-file download (from the press of the
  # button to the painted end) against the command line's -j 1 on the same files.
  window_downloads=$tmp/window-downloads.txt
  measure window-download "$runs" "$clean_out" \
    "env QT_QPA_PLATFORM=offscreen $window 1000500 --download $out --download-times $window_downloads 2>/dev/null" \
    "$cli get 1000500 -j 1 -o $out -q" "$many_there"
  measured[window-download-run]="$(median_line "$window_downloads")|${measured[window-download]#*|}"
fi
limited_there=$(files_there 48 2097152)
if wanted limited; then
  measure limited-aria2 "$runs" "$clean_out" "$limited_get -j 8" "$aria2" "$limited_there"
  # curl draws its parallel progress meter even with -s; its exit status still tells failures.
  measure limited-curl "$runs" "$clean_out" "$limited_get -j 8" \
    "curl -sf -Z --parallel-max 8 --config $tmp/limited.curl 2>/dev/null" "$limited_there"
  measure limited-j1 "$slow_runs" "$clean_out" "$limited_get -j 8" "$limited_get -j 1" "$limited_there"
fi
if wanted paced; then
  measure paced "$slow_runs" "$clean_out" "$paced_get" \
    "aria2c -q -j 8 -x 1 --max-overall-download-limit=2M --allow-overwrite=true --auto-file-renaming=false -d $out -i $tmp/unlimited.aria2" \
    "$limited_there"
fi
if wanted tagged; then
  measure tagged "$runs" "$clean_out" "$cli get 1000500 -j 8 -o $out -q --embed-metadata --album Bench" \
    "$cli get 1000500 -j 8 -o $out -q"
fi
# The window's GUI thread, while it lists 10,000 tracks and while it downloads 500 files: the
# longest time it did not turn.
stalls=$tmp/stalls.txt
if wanted stalls; then
  for _ in $(seq "$runs"); do
    rm -rf "$out" && mkdir -p "$out"
    env QT_QPA_PLATFORM=offscreen "$window" --stalls "$stalls" 1010000 2>/dev/null ||
      { echo "bench: the window's listing failed" >&2; exit 1; }
    env QT_QPA_PLATFORM=offscreen "$window" --stalls "$stalls" --download "$out" 1000500 2>/dev/null ||
      { echo "bench: the window's download failed" >&2; exit 1; }
  done
fi

# ---- the 1 GiB file cut at half, then resumed ------------------------------------------------
# Each run: ombrik-cli fetches album 1000001 from the limited server and is killed (SIGKILL)
# once its part file holds half the file; a second ombrik-cli finishes it. nginx's log tells
# the body bytes sent to the second run.
half=536870912
gib=1073741824
access_log=$tmp/nginx/logs/limited.log
big_log_lines() { grep -c '^/audio/1000001/' "$access_log" || true; }
part_size() {
  local size=0 f
  for f in "$out"/*.part; do [ -f "$f" ] && size=$(stat -c %s "$f"); done
  echo "$size"
}
resumed=()  # "<bytes sent to the second run> <part bytes at the kill> <second run s>"
wanted resume && echo "bench: resume ($slow_runs runs)"
for _ in $(wanted resume && seq "$slow_runs"); do
  rm -rf "$out" && mkdir -p "$out"
  logged=$(big_log_lines)
  "$cli" get 1000001 -o "$out" -q --api-origin "$limited_api" &
  first=$!
  for _ in $(seq 6000); do  # 60 s at most
    [ "$(part_size)" -ge "$half" ] && break
    sleep 0.01
  done
  kill -KILL "$first" 2>/dev/null || true
  wait "$first" 2>/dev/null || true
  cut_at=$(part_size)
  [ "$cut_at" -ge "$half" ] && [ "$cut_at" -lt "$gib" ] ||
    { echo "bench: the first run was not cut between half and the end ($cut_at bytes)" >&2; exit 1; }
  # nginx logs the cut answer once it sees the connection closed; wait for that line, so that
  # it is not counted as the second run's.
  for _ in $(seq 100); do [ "$(big_log_lines)" -gt "$logged" ] && break; sleep 0.05; done
  logged=$(wc -l <"$access_log")
  start=$(date +%s.%N)
  "$cli" get 1000001 -o "$out" -q --api-origin "$limited_api" ||
    { echo "bench: the resuming run failed" >&2; exit 1; }
  end=$(date +%s.%N)
  sent=$(tail -n +"$((logged + 1))" "$access_log" |
    awk '$1 ~ /^\/audio\/1000001\// { s += $3 } END { printf "%d", s }')
  cmp -s "$out"/*第1首.wav "$data/audio/1000001/1.wav" ||
    { echo "bench: the resumed file differs from the served one" >&2; exit 1; }
  [ "$(part_size)" = 0 ] || { echo "bench: a part file was left behind" >&2; exit 1; }
  resumed+=("$sent $cut_at $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')")
  echo "  second run: $sent bytes sent after a cut at $cut_at bytes"
done
rm -rf "$out"

if wanted micro; then
  echo "bench: CPU per track (Google Benchmark)"
  "$build/bench/ombrik_extraction_bench" --benchmark_repetitions="$runs" \
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.3 >"$tmp/cpu.txt" 2>/dev/null
fi
# "per_track=12.3456us" -> µs
per_track() {
  grep "^$1_$2 " "$tmp/cpu.txt" | sed -n 's/.*per_track=\([0-9.]*\)\([mun]\)s.*/\1 \2/p' |
    awk '{ f = $2 == "m" ? 1000 : $2 == "n" ? 0.001 : 1; printf "%.2f", $1 * f }'
}

# ---- the table -------------------------------------------------------------------------------
# time_row NAME TITLE OMBRIK_LABEL REFERENCE_LABEL KIND LIMIT TARGET [EARLIER_LIMIT]
# KIND "time": the ratio is Ombrik's time over the reference's, met at <= LIMIT; "speedup": the
# reference's time over Ombrik's, met at >= LIMIT. An empty LIMIT: no target, only the figure.
# EARLIER_LIMIT: a target the row had before, also told in the last column.
time_row() {
  [ -n "${measured[$1]:-}" ] || return 0
  local a b
  IFS='|' read -r a b <<<"${measured[$1]}"
  awk -v title="$2" -v al="$3" -v bl="$4" -v kind="$5" -v lim="$6" -v tgt="$7" -v earlier="${8:-}" -v a="$a" -v b="$b" 'BEGIN {
    split(a, A, " "); split(b, B, " ")
    r = kind == "speedup" ? B[1] / A[1] : A[1] / B[1]
    failed = A[6] + B[6]
    met = failed ? "failed runs" : lim == "" ? "—" \
        : (kind == "speedup" ? r >= lim + 0 : r <= lim + 0) ? "yes" : "no"
    if (earlier != "") met = met sprintf(" (%s: %s)", earlier, !failed && r <= earlier + 0 ? "yes" : "no")
    printf "| %s | %s %.3f s (%.3f–%.3f) | %s %.3f s (%.3f–%.3f) | %.2f ×%s | %s | %s |\n",
      title, al, A[1], A[2], A[3], bl, B[1], B[2], B[3], r, kind == "speedup" ? " faster" : "", tgt, met }'
}

# cpu_row NAME TITLE OMBRIK_LABEL REFERENCE_LABEL LIMIT: user + system time of the same runs.
cpu_row() {
  [ -n "${measured[$1]:-}" ] || return 0
  local a b
  IFS='|' read -r a b <<<"${measured[$1]}"
  awk -v title="$2" -v al="$3" -v bl="$4" -v lim="$5" -v a="$a" -v b="$b" 'BEGIN {
    split(a, A, " "); split(b, B, " ")
    r = A[7] / B[7]
    printf "| %s | %s %.3f s (%.3f–%.3f) | %s %.3f s (%.3f–%.3f) | %.2f × | ≤ %s × | %s |\n",
      title, al, A[7], A[8], A[9], bl, B[7], B[8], B[9], r, lim, (A[6] + B[6] == 0 && r <= lim + 0) ? "yes" : "no" }'
}

# flush_time NAME: the flush times the reference script NAME noted, as "median s (min–max)".
flush_time() {
  [ -s "$tmp/$1.times" ] || { echo "did not run"; return 0; }
  median_line "$tmp/$1.times" us | awk '{ printf "%.3f s (%.3f–%.3f)", $1, $2, $3 }'
}

# big_row NAME JOBS: the 1 GiB file as throughput and peak memory.
big_row() {
  [ -n "${measured[$1]:-}" ] || return 0
  local a b
  IFS='|' read -r a b <<<"${measured[$1]}"
  awk -v j="$2" -v a="$a" -v b="$b" 'BEGIN {
    split(a, A, " "); split(b, B, " ")
    g = 1024; r = B[1] / A[1]
    printf "| One 1 GiB file, HTTP from nginx, `-j %d` | `ombrik-cli get` %.0f MiB/s (%.0f–%.0f), %.2f s; peak RSS %.1f MiB | `curl -o` %.0f MiB/s (%.0f–%.0f), %.2f s; peak RSS %.1f MiB | throughput %.2f × | ≥ 0.95 ×; RSS ≤ 32 MiB | %s |\n",
      j, g / A[1], g / A[3], g / A[2], A[1], A[5] / 1024, g / B[1], g / B[3], g / B[2], B[1], B[5] / 1024, r,
      (r >= 0.95 && A[5] <= 32 * 1024 && A[6] + B[6] == 0) ? "yes" : "no" }'
}

# The 100,000-track album: peak RSS, met on the largest of the runs; the time is only a figure.
huge_row() {
  [ -n "${measured[huge]:-}" ] || return 0
  local a b
  IFS='|' read -r a b <<<"${measured[huge]}"
  awk -v rows="$huge_rows" -v req="$huge_requests" -v a="$a" -v b="$b" 'BEGIN {
    split(a, A, " "); split(b, B, " ")
    printf "| Listing a 100,000-track album (%d requests, %d rows), HTTPS | `ombrik-cli list` peak RSS %.1f MiB (largest %.1f); %.3f s (%.3f–%.3f) | `curl` same %d URLs, one process: peak RSS %.1f MiB; %.3f s (%.3f–%.3f) | time %.2f × | peak RSS ≤ 64 MiB | %s |\n",
      req, rows, A[4] / 1024, A[5] / 1024, A[1], A[2], A[3], req, B[4] / 1024, B[1], B[2], B[3], A[1] / B[1],
      (A[5] <= 64 * 1024 && A[6] + B[6] == 0) ? "yes" : "no" }'
}

# The resumed runs, one "<sent> <cut at> <seconds>" per line, as median and range.
resume_row() {
  [ "${#resumed[@]}" -gt 0 ] || return 0
  printf '%s\n' "${resumed[@]}" | awk -v gib="$gib" '
    function median(v, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    { n++; sent[n] = $1 / gib * 100; cut[n] = $2 / 1048576; secs[n] = $3; extra[n] = $1 - (gib - $2) }
    END {
      ms = median(sent, n); mc = median(cut, n); mt = median(secs, n); me = median(extra, n)
      printf "| One 1 GiB file cut at half (SIGKILL once the part file holds 512 MiB), then resumed; body bytes counted in nginx'"'"'s log; result equal to the source (cmp) | second run: %.2f %% of the file (%.2f–%.2f), %.2f s (%.2f–%.2f) | part file at the kill: %.1f MiB (%.1f–%.1f); sent beyond the missing bytes: %d B (%d–%d) | %.2f %% of the file | ≤ 52 %% | %s |\n",
        ms, sent[1], sent[n], mt, secs[1], secs[n], mc, cut[1], cut[n], me, extra[1], extra[n], ms,
        sent[n] <= 52 ? "yes" : "no"
    }'
}

# The 48 paced tracks: their bytes over each run's time, against the 2 MiB/s asked for.
paced_row() {
  [ -n "${measured[paced]:-}" ] || return 0
  local a b
  IFS='|' read -r a b <<<"${measured[paced]}"
  awk -v a="$a" -v b="$b" 'BEGIN {
    split(a, A, " "); split(b, B, " ")
    mib = 48 * 2
    r = mib / A[1] / 2
    printf "| 48 tracks of 2 MiB from a server at full speed, `-j 8 --limit-rate 2M` | `ombrik-cli get` %.3f MiB/s (%.3f–%.3f), %.1f s | `aria2c -j 8 -x 1 --max-overall-download-limit=2M`: %.3f MiB/s (%.3f–%.3f), %.1f s | %.3f × the rate asked for | within 5 %% of 2 MiB/s | %s |\n",
      mib / A[1], mib / A[3], mib / A[2], A[1], mib / B[1], mib / B[3], mib / B[2], B[1], r,
      (r >= 0.95 && r <= 1.05 && A[6] + B[6] == 0) ? "yes" : "no" }'
}

# The GUI thread's longest stalls, from the window program's own notes.
stall_row() {
  [ -s "$stalls" ] || return 0
  awk '
    function median(v, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    $1 == "listing" { l[++nl] = $2 } $1 == "download" { d[++nd] = $2 }
    END {
      ml = median(l, nl); md = median(d, nd)
      printf "| The window'"'"'s GUI thread: its longest stall while listing 10,000 tracks, and while downloading 500 files | listing %.1f ms (%.1f–%.1f); download %.1f ms (%.1f–%.1f) | | | ≤ 50 ms | %s |\n",
        ml, l[1], l[nl], md, d[1], d[nd], (l[nl] <= 50 && d[nd] <= 50) ? "yes" : "no"
    }' "$stalls"
}

table=$tmp/table.md
limited_title="48 tracks of 2 MiB, nginx at 2 MiB/s per connection"
{
  echo "| Benchmark | Ombrik (median, min–max) | Reference (median, min–max) | Ratio | Target | Met |"
  echo "|---|---|---|---|---|---|"
  time_row extract "Extraction, 10,000-track album ($extract_requests requests, $rows rows), HTTPS" \
    '`ombrik-cli list`' "\`curl\` same $extract_requests URLs, one process:" time 1.3 "≤ 1.3 ×"
  time_row extract-files "Extraction, the same pages as files from nginx, HTTP" \
    '`ombrik-cli list`' "\`curl\` same $extract_requests URLs, one process:" time 2.5 "≤ 2.5 ×"
  time_row extract-delayed-serial "Extraction, album service delaying every page answer 20 ms, HTTPS" \
    '`ombrik-cli list`' "\`curl\` same $extract_requests URLs one after the other:" time 0.35 "≤ 0.35 ×"
  time_row extract-delayed-parallel "Extraction, album service delaying every page answer 20 ms, HTTPS" \
    '`ombrik-cli list`' "\`curl -Z --parallel-max 4\` same $extract_requests URLs:" time 1.3 "≤ 1.3 ×"
  huge_row
  time_row window-run "10,000 rows into the window (offscreen), from the press of the button to the painted list" \
    "window" '`ombrik-cli list`, whole process' time 1.5 "≤ 1.5 ×"
  time_row window "The same, the window's whole process (Qt's start included)" "window process" \
    '`ombrik-cli list`, whole process' time "" "(none)"
  for j in 1 8; do
    big_row "big-j$j" "$j"
    time_row "big-sync-j$j" "The same, against curl and then a flush of its file" '`ombrik-cli get`' \
      "\`curl -o\`, then \`sync -d\` of the file and \`sync\` of the folder (the flush $(flush_time "big-flush-j$j")):" \
      time 1.0 "≤ 1.0 ×"
  done
  # Issue 26 set the plain-curl target of -j 1 at 1.8 × beside 1.0 × the reference that flushes as
  # we do; the row also says where it stands against the 1.2 × it had before.
  time_row many-j1 "500 files of 256 KiB, HTTP from nginx, \`-j 1\`" '`ombrik-cli get`' \
    '`curl` same 500 URLs, one process:' time 1.8 "≤ 1.8 × (≤ 1.2 × before issue 26)" 1.2
  time_row many-sync-j1 "The same, against curl and then a flush of each file and the folder" '`ombrik-cli get`' \
    "\`curl\` same 500 URLs, then \`sync\` of every file and the folder (the flush $(flush_time many-flush-j1)):" \
    time 1.0 "≤ 1.0 ×"
  cpu_row many-j1 "CPU time (user + system), 500 files of 256 KiB, \`-j 1\`" '`ombrik-cli get`' \
    '`curl` same 500 URLs, one process:' 1.3
  time_row many-j8 "500 files of 256 KiB, HTTP from nginx, \`-j 8\`" '`ombrik-cli get`' \
    '`curl` same 500 URLs, one process:' time 1.0 "≤ 1.0 ×"
  time_row many-sync-j8 "The same, against curl and then a flush of each file and the folder" '`ombrik-cli get`' \
    "\`curl\` same 500 URLs, then \`sync\` of every file and the folder (the flush $(flush_time many-flush-j8)):" \
    time "" "(none)"
  time_row window-download-run \
    "The window's download of the 500 files (offscreen), from the press of the button to the painted end" \
    "window" '`ombrik-cli get -j 1`, whole process' time 1.2 "≤ 1.2 ×"
  time_row tagged "500 files of 256 KiB (WAV), \`-j 8\`, with \`--embed-metadata\`" \
    '`ombrik-cli get --embed-metadata`' '`ombrik-cli get`:' time 1.10 "≤ 1.10 ×"
  paced_row
  stall_row
  time_row limited-aria2 "$limited_title" '`ombrik-cli get -j 8`' \
    '`aria2c -j 8 -x 1`, same 48 URLs:' time 1.1 "≤ 1.1 ×"
  time_row limited-curl "$limited_title" '`ombrik-cli get -j 8`' \
    '`curl -Z --parallel-max 8`, same 48 URLs:' time "" "(none)"
  time_row limited-j1 "$limited_title" '`ombrik-cli get -j 8`' '`ombrik-cli get -j 1`' speedup 6 \
    "-j 8 ≥ 6 × faster"
  resume_row
  if wanted micro; then
    cpu=$(per_track ExtractionPerTrack median)
    cpu_sd=$(per_track ExtractionPerTrack stddev)
    awk -v m="$cpu" -v sd="$cpu_sd" -v d="$(per_track DecodeOnly median)" -v p="$(per_track ParseOnly median)" \
      -v g="$(per_track ReadsOnly median)" 'BEGIN {
      printf "| CPU per track: decode + Parse + title and play address read + row | %.2f µs (± %.2f); of which decode %.2f, Parse %.2f, reads %.2f | | | ≤ 2.5 µs | %s |\n",
        m, sd, d, p, g, (m <= 2.5) ? "yes" : "no" }'
  fi
} >"$table"

if [ "$rows_wanted" != "$all_rows" ]; then
  echo
  cat "$table"
  echo
  echo "bench: a subset of the rows ($rows_wanted); bench/RESULTS.md left as it was"
  exit 0
fi

cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
mem=$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
# Earlier runs kept by hand below the generated table stay.
earlier=$(sed -n '/^## Earlier runs/,$p' "$root/bench/RESULTS.md" 2>/dev/null || true)
{
  echo "# Benchmark results"
  echo
  echo "Last run of \`bash bench/run.sh\`: $(date -u '+%Y-%m-%d %H:%M UTC'), $runs runs of each side, alternating ($slow_runs of the slow ones: \`-j 1\` on the limited tracks, and the resumed file)."
  echo
  echo "Machine: $(uname -srm); $cpu_model, $(nproc) cores, $mem; $(curl --version | head -n1 | cut -d' ' -f1-2); $(nginx -v 2>&1 | sed 's/.*: //'); $(aria2c --version | head -n1 | sed 's/ version / /')."
  echo
  echo "Servers on loopback: the album service over HTTPS for the pages, nginx over HTTP for the files;"
  echo "the 48 tracks and the resumed file from a second nginx server that holds each answer to 2 MiB/s"
  echo "(\`limit_rate 1m\`, which with nginx's one-second allowance gives each 2 MiB track 1.0 s; the 1 GiB"
  echo "file at full speed up to 512 MiB, then 4 MiB/s, so that the cut lands close to half)."
  echo "For the listing over files, the album service's answers for album 1010000 are saved once and"
  echo "served by nginx over HTTP (\`try_files\` on the query); the delayed album service is a separate"
  echo "instance started with \`--answer-delay-ms 20\`. Every curl reference trusts the services' certificates."
  echo "Times are wall times of whole processes (start to exit), except the window's first row, which is"
  echo "timed inside the program from the press of the button to the painted list (the open window's listing);"
  echo "peak RSS is the process's maximum resident set. The paced row serves the same 48 files from a"
  echo "fourth nginx server at full speed, so that the pace is the client's own; its reference is aria2c's"
  echo "overall limit. The tagged row downloads the 500 files (real WAV: a PCM header over noise) with and"
  echo "without \`--embed-metadata\`. The GUI-stall row is the longest gap between two ticks of a 2 ms timer on"
  echo "the window's GUI thread while it lists 10,000 tracks and while it downloads the 500 files (offscreen)."
  echo "Every download row checks after each run of either side that every file arrived with its size (a"
  echo "failed check counts as a failed run). The references that flush run curl, then \`sync\` of each file and"
  echo "the folder, as a script, and note the flush's own time (shown in the row). The CPU-time row is user +"
  echo "system time of the same \`-j 1\` runs. The window's download row times the window from the press of the"
  echo "download button to the painted end, against the command line's whole \`-j 1\` process."
  echo
  cat "$table"
  echo
  echo "Profiles, changes and the targets missed: bench/NOTES.md."
  if [ -n "$earlier" ]; then
    echo
    echo "$earlier"
  fi
} >"$root/bench/RESULTS.md"

echo
cat "$table"
echo
echo "bench: written to bench/RESULTS.md"
