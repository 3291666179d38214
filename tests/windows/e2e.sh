#!/usr/bin/env bash
# The Windows programs end to end under Wine, against the loopback album service (a program of the
# Linux build), with the Linux ombrik-cli as the reference for what the same command gives:
#   e2e.sh WINDOWS_BUILD LINUX_BUILD [CHECK ...]
# CHECKs: list get resume stop longpath sync damaged https schedule installer window (default: all). Each runs in a Wine
# prefix of this run's own; a Windows program's output is read from files, never a pipe.
set -euo pipefail
win=$(realpath "$1")
linux=$(realpath "$2")
shift 2
checks=("$@")
[ ${#checks[@]} -gt 0 ] || checks=(list get resume stop longpath sync damaged https schedule installer window)

wcli=$win/src/cli/ombrik-cli.exe
lcli=$linux/src/cli/ombrik-cli
service=$linux/tools/album_service/ombrik-album-service
for f in "$wcli" "$lcli" "$service"; do [ -x "$f" ] || [ -f "$f" ] || { echo "e2e: missing $f" >&2; exit 2; }; done

work=$(mktemp -d /tmp/ombrik-wine-e2e.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  WINEPREFIX=$work/wine wineserver -k 2>/dev/null || true
  # OMBRIK_E2E_KEEP=1 keeps the run's folder (logs, what the window showed) for a look.
  if [ -n "${OMBRIK_E2E_KEEP:-}" ]; then echo "e2e: kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
wineboot -i </dev/null >/dev/null 2>&1
# The prefix is whole (its services installed) only once the server has gone.
wineserver -w
wineuser=$(ls "$WINEPREFIX/drive_c/users" | grep -v '^Public$' | head -1)
roaming=$WINEPREFIX/drive_c/users/$wineuser/AppData/Roaming
local_=$WINEPREFIX/drive_c/users/$wineuser/AppData/Local

failures=0
fail() { echo "FAIL [$check]: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok   [$check]: $*"; }
# A Windows path for a path here.
wpath() { winepath -w "$1" 2>/dev/null; }
# runw OUT ERR PROGRAM ARGS...: a Windows program, its output into files; its exit status.
runw() {
  local out=$1 err=$2
  shift 2
  local status=0
  wine "$@" </dev/null >"$out" 2>"$err" || status=$?
  if [ $status -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
    # Not a byte from the program or from Wine: it never started (as wine-run, once more).
    echo "e2e: ${1##*[\\/]} ended with status $status before writing anything; starting it again" >&2
    status=0
    wine "$@" </dev/null >"$out" 2>"$err" || status=$?
  fi
  return $status
}

# start_service NAME ARGS...: the album service, its origins (HTTPS first) in $work/NAME.origins.
start_service() {
  local name=$1
  shift
  "$service" --cert-out "$work/$name.pem" "$@" >"$work/$name.origins" 2>"$work/$name.log" &
  pids+=($!)
  local want=2
  case " $* " in *" --only "*) want=1 ;; esac
  for _ in $(seq 200); do
    [ "$(wc -l <"$work/$name.origins")" -ge "$want" ] && return 0
    sleep 0.05
  done
  echo "e2e: the album service did not start" >&2
  exit 2
}

# cut_and_resume SIGNAL: a download from a slow service, cut by SIGNAL once its part file has
# grown; then the same command again, which must ask only for the rest and end with the whole file.
# After INT the cut run must have ended as a stop (exit 130).
cut_and_resume() {
  local signal=$1 rdir=$work/cut-$1
  if [ ! -f "$work/slow.origins" ]; then start_service slow --only http --file-rate 4000; fi
  local slow part kept before asked file getpid status=0 cut=0
  slow=$(sed -n 1p "$work/slow.origins")
  mkdir -p "$rdir"
  OMBRIK_API_ORIGIN=$slow wine "$wcli" get 1000001 -o "$(wpath "$rdir")" </dev/null >"$work/cut.w" 2>"$work/cut.we" &
  getpid=$!
  for _ in $(seq 300); do
    part=$(find "$rdir" -name '*.part' -size +8k | head -1)
    [ -n "$part" ] && break
    sleep 0.1
  done
  kill -"$signal" "$getpid" 2>/dev/null || true
  wait "$getpid" 2>/dev/null || cut=$?
  wineserver -w 2>/dev/null || true
  part=$(find "$rdir" -name '*.part' | head -1)
  if [ "$signal" = INT ] && [ $cut -ne 130 ]; then
    fail "Ctrl-C ended the download with exit $cut, not 130: $(tail -3 "$work/cut.we")"
    return
  elif [ -z "$part" ]; then
    fail "no part file was left by the cut download"
    return
  fi
  kept=$(stat -c %s "$part")
  before=$(wc -l <"$work/slow.log")
  OMBRIK_API_ORIGIN=$slow runw "$work/resume.w" "$work/resume.we" "$wcli" get 1000001 -o "$(wpath "$rdir")" ||
    status=$?
  asked=$(tail -n +"$((before + 1))" "$work/slow.log" | grep ' /audio/1000001/1' || true)
  [ -d "$work/resume-linux" ] || "$lcli" get 1000001 -o "$work/resume-linux" >/dev/null 2>&1 || true
  file=$(find "$rdir" -type f ! -name '*.part' ! -name '.*' | head -1)
  if [ $status -ne 0 ]; then
    fail "the second run exited $status: $(tail -3 "$work/resume.we")"
  elif ! echo "$asked" | grep -q "206 bytes=$kept-"; then
    fail "the second run did not ask for the rest from byte $kept: $asked"
  elif ! cmp -s "$file" "$(find "$work/resume-linux" -type f ! -name '.*' | head -1)"; then
    fail "the resumed file differs from a whole download"
  elif [ -n "$(find "$rdir" -name '*.part' -o -name '.ombrik-*.resume')" ]; then
    fail "the finished download left $(find "$rdir" -name '*.part' -o -name '.ombrik-*.resume')"
  else
    ok "$([ "$signal" = INT ] && echo "Ctrl-C: exit 130, ")$kept bytes kept, then only bytes=$kept- asked for; the file is whole"
  fi
}

start_service main
https_origin=$(sed -n 1p "$work/main.origins")
http_origin=$(sed -n 2p "$work/main.origins")
export OMBRIK_API_ORIGIN=$http_origin
demo=https://www.ombrik-demo.example/album/3921767

for check in "${checks[@]}"; do
  case $check in
  list)
    # The same list, byte for byte, as the Linux program's.
    status=0
    runw "$work/list.w" "$work/list.we" "$wcli" list "$demo" || status=$?
    "$lcli" list "$demo" >"$work/list.l" 2>"$work/list.le" || true
    if [ $status -eq 0 ] && cmp -s "$work/list.w" "$work/list.l"; then
      ok "list: $(wc -l <"$work/list.w") lines, as on Linux"
    else
      fail "list exited $status or differs from Linux: $(diff "$work/list.l" "$work/list.w" | head -5)"
    fi
    ;;
  get)
    # Chinese and awkward titles into a Chinese folder: the files byte for byte those that Linux
    # fetches under the Windows names rule, under the same names.
    wdir="$work/专辑 下载"
    ldir=$work/linux-get
    status=0
    for album in 3921767 2000001; do
      runw "$work/get.w" "$work/get.we" "$wcli" get "$album" -o "$(wpath "$wdir")" || status=$?
      "$lcli" get "$album" -o "$ldir" --windows-filenames >/dev/null 2>&1 || true
    done
    if [ $status -ne 0 ]; then
      fail "get exited $status: $(tail -3 "$work/get.we")"
    elif ! diff -r "$ldir" "$wdir" >"$work/get.diff"; then
      fail "the Windows download differs from Linux's: $(head -5 "$work/get.diff")"
    else
      ok "get: $(find "$wdir" -type f | wc -l) files in '$(basename "$wdir")', names and bytes as Linux gives them for Windows"
    fi
    ;;
  resume)
    # A download killed mid-file leaves its part file; the next run asks only for the rest.
    cut_and_resume KILL
    ;;
  stop)
    # Ctrl-C (Wine hands SIGINT to the console's control handlers) stops a download with exit 130
    # and keeps its part file for the next run, as on Linux.
    cut_and_resume INT
    ;;
  longpath)
    # A folder whose path is longer than MAX_PATH (260), in Windows' own form. The test build
    # refuses a plain path of that length as a stock Windows does (Wine does not), so this proves
    # that every operation on the way uses the long form.
    ldeep=$work/$(printf 'a%.0s' $(seq 60))/$(printf '长%.0s' $(seq 60))/$(printf 'c%.0s' $(seq 60))/$(printf 'd%.0s' $(seq 60))
    lwin="Z:${ldeep//\//\\}"
    status=0
    runw "$work/long.w" "$work/long.we" "$wcli" get 3921767 -o "$lwin" || status=$?
    "$lcli" get 3921767 -o "$work/long-linux" --windows-filenames >/dev/null 2>&1 || true
    diff -r "$work/long-linux" "$ldeep" >"$work/long.diff" 2>&1 || true
    # A file of the user's there, kept by --existing keep and by number (which adds "(1)" copies).
    mine=$(find "$ldeep" -type f -name '*.wav' | sort | sed -n 1p)  # sed reads it all: head would leave sort a SIGPIPE (pipefail)
    [ -z "$mine" ] || printf 'mine' >"$mine"
    runw "$work/keep.w" "$work/keep.we" "$wcli" get 3921767 -o "$lwin" --existing keep || status=$?
    runw "$work/number.w" "$work/number.we" "$wcli" get 3921767 -o "$lwin" --existing number || status=$?
    numbered=$(find "$ldeep" -type f -name '*(1).wav' | wc -l)
    # A short relative folder (-o 专辑) in a current folder just under MAX_PATH: only its
    # absolute form is long.
    rcur=$work/cwd
    while [ $((${#rcur} + 2)) -lt 246 ]; do
      n=$((246 - 2 - ${#rcur} - 1))
      [ $n -le 100 ] || n=100
      rcur=$rcur/$(printf "%${n}s" | tr ' ' r)
    done
    mkdir -p "$rcur"
    (cd "$rcur" && runw "$work/rel.w" "$work/rel.we" "$wcli" get 3921767 -o 专辑) || status=$?
    if [ $status -ne 0 ]; then
      fail "a get in or into a long folder exited $status: $(tail -3 "$work/long.we" "$work/keep.we" "$work/number.we" "$work/rel.we")"
    elif [ -s "$work/long.diff" ]; then
      fail "the files in the long folder differ: $(head -5 "$work/long.diff")"
    elif [ -z "$mine" ] || [ "$(cat "$mine")" != mine ]; then
      fail "--existing keep or number replaced the user's file in the long folder"
    elif [ "$numbered" -ne "$(find "$work/long-linux" -type f -name '*.wav' | wc -l)" ]; then
      fail "--existing number made $numbered numbered copies in the long folder"
    elif ! diff -r "$work/long-linux" "$rcur/专辑" >"$work/rel.diff"; then
      fail "the files in 专辑 under a deep current folder differ: $(head -5 "$work/rel.diff")"
    else
      ok "longpath: $(find "$work/long-linux" -type f | wc -l) files in a folder of ${#lwin} characters, the user's file kept by keep and number ($numbered numbered); -o 专辑 in a current folder of $((${#rcur} + 2))"
    fi
    ;;
  sync)
    # Subscriptions in %APPDATA%, sync's state in %LOCALAPPDATA%.
    sdir=$work/订阅
    status=0
    runw "$work/sub.w" "$work/sub.we" "$wcli" subscribe 1000005 -o "$(wpath "$sdir")" || status=$?
    runw "$work/sync.w" "$work/sync.we" "$wcli" sync || status=$?
    files=$(find "$sdir" -type f ! -name '.*' | wc -l)
    if [ $status -ne 0 ]; then
      fail "subscribe or sync exited $status: $(tail -3 "$work/sync.we" "$work/sub.we")"
    elif [ ! -f "$roaming/Ombrik/subscriptions.toml" ]; then
      fail "no subscriptions.toml in %APPDATA%\\Ombrik: $(find "$WINEPREFIX/drive_c/users" -name subscriptions.toml)"
    elif [ -z "$(ls -A "$local_/Ombrik" 2>/dev/null)" ]; then
      fail "nothing in %LOCALAPPDATA%\\Ombrik"
    elif [ "$files" -ne 5 ]; then
      fail "sync fetched $files files, not 5"
    else
      ok "subscribe and sync: 5 files; %APPDATA%\\Ombrik\\subscriptions.toml and %LOCALAPPDATA%\\Ombrik\\ in use"
    fi
    ;;
  damaged)
    # A damaged subscriptions file is refused with its line, as on Linux, and left as it is.
    mkdir -p "$roaming/Ombrik" "$work/xdg/ombrik"
    printf '[[album]]\nlink = "1000005"\nfolder = "C:\\\\x\n' >"$roaming/Ombrik/subscriptions.toml"
    cp "$roaming/Ombrik/subscriptions.toml" "$work/xdg/ombrik/subscriptions.toml"
    before=$(sha256sum <"$roaming/Ombrik/subscriptions.toml")
    wstatus=0
    lstatus=0
    runw "$work/dam.w" "$work/dam.we" "$wcli" sync || wstatus=$?
    XDG_CONFIG_HOME=$work/xdg XDG_STATE_HOME=$work/xdg-state "$lcli" sync >/dev/null 2>"$work/dam.le" || lstatus=$?
    if [ $wstatus -ne $lstatus ] || [ $wstatus -eq 0 ]; then
      fail "exit $wstatus on Windows, $lstatus on Linux"
    elif ! grep -q 'subscriptions.toml:3' "$work/dam.we"; then
      fail "the message does not name line 3: $(cat "$work/dam.we")"
    elif [ "$(sha256sum <"$roaming/Ombrik/subscriptions.toml")" != "$before" ]; then
      fail "the damaged file was changed"
    else
      ok "damaged subscriptions: refused with exit $wstatus and its line, as on Linux: $(head -1 "$work/dam.we")"
    fi
    rm -f "$roaming/Ombrik/subscriptions.toml"
    ;;
  https)
    # HTTPS through Windows' own TLS, trusting the service's certificate as a CA file. (Schannel
    # matches a CA file's certificate by DNS name, so the service is reached as localhost.)
    port=${https_origin##*:}
    status=0
    OMBRIK_API_ORIGIN=https://localhost:$port OMBRIK_CA_FILE=$(wpath "$work/main.pem") \
      runw "$work/https.w" "$work/https.we" "$wcli" list "$demo" || status=$?
    if [ $status -eq 0 ] && cmp -s "$work/https.w" "$work/list.l" 2>/dev/null ||
      { [ $status -eq 0 ] && [ "$(wc -l <"$work/https.w")" -gt 30 ]; }; then
      ok "https: the list over TLS to localhost:$port"
    else
      fail "list over https exited $status: $(tail -3 "$work/https.we")"
    fi
    ;;
  window)
    # The native window, driven through window messages by a Windows program, on a virtual display.
    drive=$win/tests/win32/ombrik-drive-window.exe
    wfolder=$work/窗口下载
    status=0
    wexe=$(wpath "$win/src/app/win32/ombrik.exe")
    wfolder_w=$(wpath "$wfolder")
    wexpect=$(wpath "$(dirname "$0")/../win32/demo_album.expect")
    wseen=$(wpath "$work/window.seen")
    # Wine's desktop starts with the server and keeps the display it found then: a server still
    # up from the programs before (winepath among them) has none, and ombrik.exe could make no
    # window (it ended with exit code 1). So the server is let go first.
    wineserver -w
    xvfb-run -a -s "-screen 0 1280x1024x24" wine "$drive" --ombrik "$wexe" --link "$demo" --folder "$wfolder_w" \
      --expect "$wexpect" --out "$wseen" --env "OMBRIK_API_ORIGIN=$http_origin" --timeout 180 \
      </dev/null >"$work/window.w" 2>"$work/window.we" || status=$?
    if [ $status -eq 0 ]; then
      ok "window: listed and downloaded the demo album ($(find "$wfolder" -type f ! -name '.*' | wc -l) files)"
    else
      fail "the window driver exited $status: $(tail -5 "$work/window.we") $(grep -i mismatch "$work/window.seen" 2>/dev/null | head -5)"
    fi
    ;;
  schedule)
    # The daily sync as a Task Scheduler task of the user's own. (Wine keeps a registered task as
    # XML, but writes only its settings there: the trigger and the action are checked on Windows.)
    tasks=$WINEPREFIX/drive_c/windows/system32/tasks
    status=0
    runw "$work/sch-on.w" "$work/sch-on.we" "$wcli" schedule on || status=$?
    runw "$work/sch-st.w" "$work/sch-st.we" "$wcli" schedule status --json || status=$?
    task=$(find "$tasks" -maxdepth 1 -name 'Ombrik daily sync*' 2>/dev/null | head -1)
    [ -z "$task" ] || cp "$task" "$work/task.xml"
    runw "$work/sch-off.w" "$work/sch-off.we" "$wcli" schedule off || status=$?
    runw "$work/sch-st2.w" "$work/sch-st2.we" "$wcli" schedule status || status=$?
    if [ $status -ne 0 ]; then
      fail "schedule exited $status: $(cat "$work"/sch-*.we | tail -3)"
    elif [ -z "$task" ] || ! grep -q '<StartWhenAvailable>true' "$work/task.xml"; then
      fail "no task that starts when a run was missed: $(ls "$tasks" 2>&1)"
    elif ! grep -q '"enabled":true' "$work/sch-st.w" || ! grep -q 'off' "$work/sch-st2.w"; then
      fail "status did not follow: $(cat "$work/sch-st.w" "$work/sch-st2.w")"
    elif [ -n "$(find "$tasks" -maxdepth 1 -name 'Ombrik daily sync*')" ]; then
      fail "schedule off left the task"
    else
      ok "schedule: task '$(basename "$task")' registered (starts when a run was missed), then removed"
    fi
    ;;
  installer)
    # The installer, silently, for this user only; the uninstaller takes away what it put there.
    setup=$(ls "$win"/Ombrik-*-setup.exe 2>/dev/null | head -1)
    if [ -z "$setup" ]; then
      fail "no installer in $win (scripts/build-windows.sh makes it)"
      continue
    fi
    inst=$local_/Programs/Ombrik
    link=$roaming/Microsoft/Windows/Start\ Menu/Programs/Ombrik.lnk
    mkdir -p "$roaming/Ombrik"
    echo "# the user's own" >"$roaming/Ombrik/subscriptions.toml"
    runw "$work/setup.w" "$work/setup.we" "$setup" /S || true
    if [ ! -f "$inst/ombrik.exe" ] || [ ! -f "$inst/ombrik-cli.exe" ] || [ ! -f "$link" ]; then
      fail "after /S: $(ls "$inst" 2>&1 | tr '\n' ' ') shortcut: $([ -f "$link" ] && echo yes || echo no)"
      continue
    fi
    status=0
    runw "$work/inst.w" "$work/inst.we" "$inst/ombrik-cli.exe" --version || status=$?
    echo "a file of the user's" >"$inst/notes.txt"
    runw "$work/un.w" "$work/un.we" "$inst/uninstall.exe" /S || true
    # The uninstaller runs on from a copy of itself; wait for it.
    for _ in $(seq 300); do [ -f "$inst/ombrik.exe" ] || [ -f "$link" ] || break; sleep 0.1; done
    WINEPREFIX=$WINEPREFIX wineserver -w 2>/dev/null || true
    if [ $status -ne 0 ]; then
      fail "the installed ombrik-cli.exe --version exited $status"
    elif [ -e "$inst/ombrik.exe" ] || [ -e "$inst/ombrik-cli.exe" ] || [ -e "$inst/uninstall.exe" ] || [ -e "$link" ]; then
      fail "the uninstaller left: $(ls "$inst" 2>&1 | tr '\n' ' ') $([ -e "$link" ] && echo shortcut)"
    elif [ ! -f "$inst/notes.txt" ] || [ ! -f "$roaming/Ombrik/subscriptions.toml" ]; then
      fail "the uninstaller removed the user's files"
    else
      ok "installer: programs and shortcut in place, $(cat "$work/inst.w"); the uninstaller removed them and nothing else"
    fi
    rm -f "$inst/notes.txt" "$roaming/Ombrik/subscriptions.toml"
    ;;
  *)
    echo "e2e: unknown check $check" >&2
    exit 2
    ;;
  esac
done

if [ $failures -gt 0 ]; then
  echo "e2e: $failures of ${#checks[@]} checks failed" >&2
  exit 1
fi
echo "e2e: all ${#checks[@]} checks passed"
