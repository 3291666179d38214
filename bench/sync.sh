#!/usr/bin/env bash
# Benchmarks sync on loopback and writes bench/RESULTS-sync.md.
#
#   bash bench/sync.sh [RUNS]
#
# Twenty subscribed albums of 500 tracks each on the loopback album service (HTTPS), all fetched
# once (untimed). Then, alternating, RUNS times each: a sync where nothing is new, against
# listing the same twenty albums with `ombrik-cli list` (what a sync cannot do less than); the
# sync must ask for no file. Then, alternating, the first sync of one more album of 500 tracks
# (its folder removed before each run; a state database of its own kept) against `ombrik-cli get` of the same
# album into an empty folder. Last, one album gains one track (the service restarted on the same
# port with it) and a sync must ask for exactly that one file. Builds in build-bench/, as run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-7}
build=$root/build-bench

bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DOMBRIK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target ombrik-cli ombrik-album-service ombrik-bench-measure >/dev/null

cli=$build/src/cli/ombrik-cli
service=$build/tools/album_service/ombrik-album-service
measure=$build/bench/ombrik-bench-measure

tmp=$(mktemp -d /tmp/ombrik-sync-bench.XXXXXX)
service_pid=
cleanup() {
  [ -z "$service_pid" ] || { kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null || true; }
  rm -rf "$tmp"
}
trap cleanup EXIT

albums=()
for n in $(seq 1 20); do albums+=("$((8000000 + n))"); done
fresh=8000100  # the album whose 500 tracks are all new to each timed sync
export XDG_CONFIG_HOME=$tmp/config XDG_STATE_HOME=$tmp/state HOME=$tmp/home
export OMBRIK_CA_FILE=$tmp/ca.pem

# start_service TRACKS_OF_THE_FIRST [PORT]: the twenty albums, the first with TRACKS tracks.
start_service() {
  local args=(--only https --cert-out "$tmp/ca.pem" --album "${albums[0]}:$1" --album "$fresh:500")
  for id in "${albums[@]:1}"; do args+=(--album "$id:500"); done
  [ -z "${2:-}" ] || args+=(--https-port "$2")
  : >"$tmp/origin"
  "$service" "${args[@]}" >"$tmp/origin" 2>"$tmp/requests.log" &
  service_pid=$!
  for _ in $(seq 100); do [ -s "$tmp/origin" ] && break; sleep 0.05; done
  OMBRIK_API_ORIGIN=$(head -n1 "$tmp/origin")
  [ -n "$OMBRIK_API_ORIGIN" ] || { echo "bench: the album service did not start" >&2; exit 1; }
  export OMBRIK_API_ORIGIN
}
stop_service() {
  kill "$service_pid"
  wait "$service_pid" 2>/dev/null || true
  service_pid=
}
file_requests() { grep -c '^GET /audio/' "$tmp/requests.log" || true; }

start_service 500
for id in "${albums[@]}"; do "$cli" subscribe "$id" -o "$tmp/music/$id" -q; done
echo "bench: the first sync of 20 albums x 500 tracks (untimed)"
"$cli" sync -q -j 8 || { echo "bench: the first sync failed" >&2; exit 1; }
fetched=$(file_requests)
[ "$fetched" -eq 10000 ] || { echo "bench: the first sync asked for $fetched files, not 10000" >&2; exit 1; }

list_all=""
for id in "${albums[@]}"; do list_all+="$cli list $id -q >/dev/null && "; done
list_all+="true"
: >"$tmp/requests.log"
echo "bench: sync with nothing new against listing the same albums ($runs runs each)"
lines=$("$measure" "$runs" "" "$cli sync -q" "sh -c '$list_all'")
sed 's/^/  /' <<<"$lines"
idle_requests=$(file_requests)

# The fresh album has its own subscriptions and state, so the sync sees only it.
new=$tmp/new
new_env="env XDG_CONFIG_HOME=$new/config XDG_STATE_HOME=$new/state"
$new_env "$cli" subscribe "$fresh" -o "$new/sync" -q
# Its state database stays from run to run, as a machine's does from one sync to the next (what is
# new is decided by the folder's archive, which goes with the folder); it is made once, untimed.
$new_env "$cli" subscriptions >/dev/null
new_setup="rm -rf '$new/sync' '$new/get'"
new_check="sh -c 'n=\$(ls $new/sync/*.wav $new/get/*.wav 2>/dev/null | wc -l); [ \$n -eq 500 ]'"
echo "bench: the first sync of an album of 500 tracks against get of it ($runs runs each)"
new_lines=$("$measure" "$runs" "$new_setup" "$new_env $cli sync -q" "$cli get $fresh -o $new/get -q" "$new_check")
sed 's/^/  /' <<<"$new_lines"
# The same against get with a download archive in the folder, as sync keeps one (no target: what
# the archive costs, which plain get does not pay).
new_setup_archive="$new_setup; mkdir -p '$new/get'"
archive_lines=$("$measure" "$runs" "$new_setup_archive" "$new_env $cli sync -q" \
  "$cli get $fresh -o $new/get -q --download-archive $new/get/.ombrik-archive" "$new_check")
sed 's/^/  /' <<<"$archive_lines"

stop_service
port=${OMBRIK_API_ORIGIN##*:}
start_service 501 "$port"
"$cli" sync -q || { echo "bench: the sync after one new track failed" >&2; exit 1; }
one_requests=$(file_requests)

row=$(awk -v a="$(sed -n 1p <<<"$lines")" -v b="$(sed -n 2p <<<"$lines")" -v idle="$idle_requests" -v runs="$runs" 'BEGIN {
  split(a, A, " "); split(b, B, " ")
  r = A[1] / B[1]
  met = (A[6] + B[6] == 0 && idle == 0 && r <= 1.2) ? "yes" : "no"
  printf "| 20 albums x 500 tracks, nothing new | `ombrik-cli sync` %.3f s (%.3f–%.3f); %d file requests in %d runs | `ombrik-cli list` of each album %.3f s (%.3f–%.3f) | %.2f × | ≤ 1.2 ×, no file request | %s |\n",
    A[1], A[2], A[3], idle, runs, B[1], B[2], B[3], r, met }')
new_row=$(awk -v a="$(sed -n 1p <<<"$new_lines")" -v b="$(sed -n 2p <<<"$new_lines")" 'BEGIN {
  split(a, A, " "); split(b, B, " ")
  r = A[1] / B[1]
  met = (A[6] + B[6] == 0 && r <= 1.05) ? "yes" : "no"
  printf "| One album of 500 tracks, all new (-j 3) | `ombrik-cli sync` %.3f s (%.3f–%.3f) | `ombrik-cli get` of the album %.3f s (%.3f–%.3f) | %.2f × | ≤ 1.05 × | %s |\n",
    A[1], A[2], A[3], B[1], B[2], B[3], r, met }')
archive_row=$(awk -v a="$(sed -n 1p <<<"$archive_lines")" -v b="$(sed -n 2p <<<"$archive_lines")" 'BEGIN {
  split(a, A, " "); split(b, B, " ")
  printf "| The same, against get keeping a download archive in the folder | `ombrik-cli sync` %.3f s (%.3f–%.3f) | `ombrik-cli get --download-archive` %.3f s (%.3f–%.3f) | %.2f × | (none) | — |\n",
    A[1], A[2], A[3], B[1], B[2], B[3], A[1] / B[1] }')
one_row="| One album gained one track | \`ombrik-cli sync\`: $one_requests file requests | | | exactly 1 | $([ "$one_requests" -eq 1 ] && echo yes || echo no) |"

{
  echo "# Sync benchmark"
  echo
  echo "\`bash bench/sync.sh $runs\`, $(date -u '+%Y-%m-%d %H:%M UTC'), on $(nproc) cores; medians of alternating runs, range in brackets."
  echo
  echo "| What | Ombrik | Reference | Ratio | Target | Met |"
  echo "|---|---|---|---|---|---|"
  echo "$row"
  echo "$new_row"
  echo "$archive_row"
  echo "$one_row"
} >"$root/bench/RESULTS-sync.md"
cat "$root/bench/RESULTS-sync.md"
