#!/usr/bin/env bash
# The Windows programs end to end under Wine, against the loopback album service (a program of the
# Linux build), with the Linux ombrik-cli as the reference for what the same command gives:
#   e2e.sh WINDOWS_BUILD LINUX_BUILD [CHECK ...]
# CHECKs: list get resume stop longpath case held sync damaged https schedule installer window endsession
# paint syncprog proxy (default: all). Each runs in a Wine prefix of this run's own; a Windows
# program's output is read from files, never a pipe.
set -euo pipefail
win=$(realpath "$1")
linux=$(realpath "$2")
shift 2
checks=("$@")
[ ${#checks[@]} -gt 0 ] ||
  checks=(list get resume stop longpath case held sync damaged https schedule installer window endsession paint syncprog proxy)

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
    # The installer, silently, for this user only; again over itself (one uninstall entry, one
    # shortcut); refused, changing nothing, while ombrik.exe runs; the uninstaller turns the
    # daily task off and takes away what it put there, nothing else.
    setup=$(ls "$win"/Ombrik-*-setup.exe 2>/dev/null | head -1)
    if [ -z "$setup" ]; then
      fail "no installer in $win (scripts/build-windows.sh makes it)"
      continue
    fi
    inst=$local_/Programs/Ombrik
    link=$roaming/Microsoft/Windows/Start\ Menu/Programs/Ombrik.lnk
    tasks=$WINEPREFIX/drive_c/windows/system32/tasks
    mkdir -p "$roaming/Ombrik"
    echo "# the user's own" >"$roaming/Ombrik/subscriptions.toml"
    runw "$work/setup.w" "$work/setup.we" "$setup" /S || true
    if [ ! -f "$inst/ombrik.exe" ] || [ ! -f "$inst/ombrik-cli.exe" ] || [ ! -f "$inst/ombrik-sync.exe" ] || [ ! -f "$link" ]; then
      fail "after /S: $(ls "$inst" 2>&1 | tr '\n' ' ') shortcut: $([ -f "$link" ] && echo yes || echo no)"
      continue
    fi
    status=0
    runw "$work/inst.w" "$work/inst.we" "$inst/ombrik-cli.exe" --version || status=$?
    runw "$work/inst-on.w" "$work/inst-on.we" "$inst/ombrik-cli.exe" schedule on || status=$?
    echo "a file of the user's" >"$inst/notes.txt"
    echo "the user's own notes" >"$inst/licenses/mine.txt"
    again=0
    runw "$work/setup2.w" "$work/setup2.we" "$setup" /S || again=$?
    wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s </dev/null >"$work/uninst.reg" 2>&1 || true
    entries=$(grep -c 'DisplayName.*REG_SZ.*Ombrik' "$work/uninst.reg" || true)
    shortcuts=$(find "$roaming/Microsoft/Windows/Start Menu" -iname '*ombrik*.lnk' | wc -l)
    runw "$work/inst-st.w" "$work/inst-st.we" "$inst/ombrik-cli.exe" schedule status --json || status=$?

    # The window running: the installer must say so and leave the programs as they are.
    before=$(stat -c %y "$inst/ombrik-cli.exe")
    wineserver -w
    xvfb-run -a -s "-screen 0 1024x768x24" wine "$inst/ombrik.exe" </dev/null >"$work/running.w" 2>&1 &
    xvfb=$!
    pids+=("$xvfb")
    running=
    for _ in $(seq 600); do
      for p in $(pgrep -f 'Ombrik.ombrik\.exe' || true); do
        # Its image mapped in a process of this prefix: from then on Windows refuses to write it.
        grep -qF "$inst/ombrik.exe" "/proc/$p/maps" 2>/dev/null && running=$p
      done
      [ -n "$running" ] && break
      sleep 0.1
    done
    busy=0
    wine "$setup" /S </dev/null >"$work/setup3.w" 2>"$work/setup3.we" || busy=$?
    after=$(stat -c %y "$inst/ombrik-cli.exe")
    wineserver -k 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true

    runw "$work/un.w" "$work/un.we" "$inst/uninstall.exe" /S || true
    # The uninstaller runs on from a copy of itself; wait for it.
    for _ in $(seq 300); do [ -f "$inst/ombrik.exe" ] || [ -f "$link" ] || break; sleep 0.1; done
    WINEPREFIX=$WINEPREFIX wineserver -w 2>/dev/null || true
    if [ $status -ne 0 ] || [ $again -ne 0 ]; then
      fail "the installed ombrik-cli.exe exited $status (--version, schedule), the second /S $again: $(cat "$work"/inst-*.we | tail -3)"
    elif [ "$entries" -ne 1 ] || [ "$shortcuts" -ne 1 ]; then
      fail "after a second /S: $entries uninstall entries, $shortcuts shortcuts"
    elif ! grep -q '"enabled":true' "$work/inst-st.w"; then
      fail "the daily sync is off after installing again: $(cat "$work/inst-st.w" "$work/inst-st.we")"
    elif [ -z "$running" ] || [ $busy -eq 0 ] || [ "$before" != "$after" ]; then
      fail "with ombrik.exe running (${running:-not seen}) the installer exited $busy, programs $([ "$before" = "$after" ] && echo kept || echo replaced)"
    elif [ -e "$inst/ombrik.exe" ] || [ -e "$inst/ombrik-cli.exe" ] || [ -e "$inst/ombrik-sync.exe" ] || [ -e "$inst/uninstall.exe" ] || [ -e "$link" ]; then
      fail "the uninstaller left: $(ls "$inst" 2>&1 | tr '\n' ' ') $([ -e "$link" ] && echo shortcut)"
    elif [ -n "$(find "$tasks" -maxdepth 1 -name 'Ombrik daily sync*' 2>/dev/null)" ]; then
      fail "the uninstaller left the daily task: $(ls "$tasks")"
    elif [ ! -f "$inst/notes.txt" ] || [ ! -f "$inst/licenses/mine.txt" ] || [ ! -f "$roaming/Ombrik/subscriptions.toml" ]; then
      fail "the uninstaller removed the user's files: $(find "$inst" | tr '\n' ' ')"
    elif [ "$(find "$inst/licenses" -type f | wc -l)" -ne 1 ]; then
      fail "the uninstaller left licence files: $(find "$inst/licenses" -type f | head -3 | tr '\n' ' ')"
    else
      ok "installer: programs and shortcut in place, $(cat "$work/inst.w"); again: 1 entry, 1 shortcut, the task on; refused (exit $busy) while ombrik.exe ran; the uninstaller removed the task and its files, and kept licenses\\mine.txt"
    fi
    rm -rf "$inst" "$roaming/Ombrik/subscriptions.toml"
    ;;
  syncprog)
    # The daily task's program: a Windows GUI program (no console to pop up or to close), the
    # sync of ombrik-cli with its report appended to %LOCALAPPDATA%\Ombrik\sync.log, which is
    # cut back to its newest whole lines once past 1 MiB.
    wsync=$win/src/cli/ombrik-sync.exe
    slog=$local_/Ombrik/sync.log
    sdir=$work/每日同步
    subs=$roaming/Ombrik/subscriptions.toml
    [ ! -f "$subs" ] || mv "$subs" "$work/subscriptions.saved"
    mkdir -p "$local_/Ombrik"
    for i in $(seq 40000); do echo "old line $i of an earlier run"; done >"$slog"
    start_service grow2 --only http --album 1000005:2
    start_service grow5 --only http --album 1000005:5
    status=0
    sstatus=0
    runw "$work/sp-sub.w" "$work/sp-sub.we" "$wcli" subscribe 1000005 -o "$(wpath "$sdir")" || status=$?
    OMBRIK_API_ORIGIN=$(cat "$work/grow2.origins") runw "$work/sp-cli.w" "$work/sp-cli.we" "$wcli" sync || status=$?
    # It writes nothing to its standard streams, so a start that Wine lost shows in the log alone.
    for _ in 1 2; do
      sstatus=0
      OMBRIK_API_ORIGIN=$(cat "$work/grow5.origins") wine "$wsync" </dev/null >"$work/sp.w" 2>"$work/sp.we" || sstatus=$?
      grep -q 'ombrik-sync: sync started$' "$slog" && break
      echo "e2e: ombrik-sync.exe ended with status $sstatus before writing its log; starting it again" >&2
    done
    subsystem=$(x86_64-w64-mingw32-objdump -p "$wsync" | sed -n 's/^Subsystem[[:space:]]*//p')
    files=$(find "$sdir" -type f ! -name '.*' | wc -l)
    if [[ $subsystem != *"Windows GUI"* ]]; then
      fail "ombrik-sync.exe's subsystem is $subsystem"
    elif [ $status -ne 0 ] || [ $sstatus -ne 0 ]; then
      fail "subscribe and sync exited $status, ombrik-sync.exe $sstatus: $(tail -3 "$slog")"
    elif [ "$files" -ne 5 ]; then
      fail "after ombrik-sync.exe the folder has $files files, not 5: $(tail -5 "$slog")"
    elif [ -s "$work/sp.w" ]; then
      fail "ombrik-sync.exe wrote to its standard output: $(head -3 "$work/sp.w")"
    elif ! grep -q '^[0-9-]* [0-9:]* ombrik-sync: sync started$' "$slog" ||
      ! grep -q '^album 1000005 (.*每日同步): 5 listed, 3 new, 3 fetched, 0 failed$' "$slog" ||
      ! tail -1 "$slog" | grep -q 'ombrik-sync: sync ended, exit status 0$'; then
      fail "the log does not tell the run: $(tail -6 "$slog")"
    elif [ "$(stat -c %s "$slog")" -gt $((600 * 1024)) ] || ! head -1 "$slog" | grep -q '^old line [0-9]* of an earlier run$' ||
      ! grep -q '^old line 40000 of an earlier run$' "$slog"; then
      fail "the 1.3 MB log was not cut back to its newest whole lines: $(stat -c %s "$slog") bytes, $(head -c 80 "$slog")"
    else
      ok "syncprog: a Windows GUI program; fetched the 3 new tracks, exit 0; sync.log cut to $(stat -c %s "$slog") bytes, ends with the run"
    fi
    rm -f "$subs"
    [ ! -f "$work/subscriptions.saved" ] || mv "$work/subscriptions.saved" "$subs"
    ;;
  case)
    # Titles that differ only in case name one file on Windows: numbered, the second takes "(1)";
    # replacing, it fails as the same name as the first. As Linux does under Windows' names.
    cdir=$work/case-w
    status=0
    runw "$work/case.w" "$work/case.we" "$wcli" get 2000005 -o "$(wpath "$cdir")" --filename '{title}.{ext}' \
      --existing number || status=$?
    "$lcli" get 2000005 -o "$work/case-l" --filename '{title}.{ext}' --existing number --windows-filenames \
      >/dev/null 2>&1 || true
    replaced=0
    runw "$work/case2.w" "$work/case2.we" "$wcli" get 2000005 -o "$(wpath "$work/case-r")" \
      --filename '{title}.{ext}' --json || replaced=$?
    if [ $status -ne 0 ]; then
      fail "get --existing number exited $status: $(tail -3 "$work/case.we")"
    elif [ ! -f "$cdir/aBC开篇(1).wav" ] || ! diff -r "$work/case-l" "$cdir" >"$work/case.diff"; then
      fail "the numbered names differ from Linux's: $(ls "$cdir" | tr '\n' ' ') $(head -3 "$work/case.diff")"
    elif [ $replaced -ne 1 ] || [ "$(grep -c '"outcome":"fetched"' "$work/case2.w")" -ne 2 ] ||
      ! grep -q 'same file name as track' "$work/case2.w"; then
      fail "replacing: exit $replaced, $(cat "$work/case2.w" "$work/case2.we" | head -5)"
    else
      ok "case: $(ls "$cdir" | tr '\n' ' ')numbered; replacing, the second fails as the same name"
    fi
    ;;
  proxy)
    # The user's proxy as Internet Options writes it (DefaultConnectionSettings): a manual proxy
    # with its bypass list, then an automatic configuration script. The pages of a made-up host
    # that only the recording proxy reaches come through it; the files, on loopback, go direct.
    rm -f "$work/proxy.port"
    : >"$work/proxy.log"
    python3 "$(dirname "$0")/recording_proxy.py" "$work/proxy.port" "$work/proxy.log" "$http_origin" &
    pids+=($!)
    for _ in $(seq 200); do [ -s "$work/proxy.port" ] && break; sleep 0.05; done
    pport=$(cat "$work/proxy.port")
    le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
    hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
    connections='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections'
    sport=${http_origin##*:}
    server=127.0.0.1:$pport bypass='*.corp.test;<local>' script=http://127.0.0.1:$pport/proxy.pac
    # Version 0x46, a counter, the flags (1 direct, 2 manual proxy, 4 script), then the length
    # and text of the proxy, of the bypass list and of the script's address.
    for kind in manual script; do
      if [ $kind = manual ]; then
        settings=460000000000000003000000$(le32 ${#server})$(hex "$server")$(le32 ${#bypass})$(hex "$bypass")$(le32 0)
      else
        settings=460000000000000005000000$(le32 0)$(le32 0)$(le32 ${#script})$(hex "$script")
      fi
      wine reg add "$connections" /v DefaultConnectionSettings /t REG_BINARY /f \
        /d "$settings$(printf '0%.0s' $(seq 64))" >/dev/null 2>&1
      rm -rf "$work/proxied"
      mkdir -p "$work/proxied"
      before=$(wc -l <"$work/proxy.log")
      status=0
      (
        unset http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY
        OMBRIK_API_ORIGIN="http://album.test:$sport" runw "$work/proxy.w" "$work/proxy.we" "$wcli" get 6000004 -v \
          -o "$(wpath "$work/proxied")"
      ) || status=$?
      carried=$(tail -n +"$((before + 1))" "$work/proxy.log")
      files=$(find "$work/proxied" -type f ! -name '.*' | wc -l)
      if [ $status -ne 0 ]; then
        fail "$kind: get through the system's proxy exited $status: $(tail -3 "$work/proxy.we")"
      elif ! echo "$carried" | grep -q "^GET http://album.test:$sport/m-revision/"; then
        fail "$kind: the pages did not come through the proxy: $(echo "$carried" | head -3)"
      elif echo "$carried" | grep -q "/audio/"; then
        fail "$kind: files on loopback went through the proxy"
      elif ! grep -q "through the proxy http://$server (the system's setting)" "$work/proxy.we"; then
        fail "$kind: -v did not tell the system's proxy: $(head -3 "$work/proxy.we")"
      elif [ "$files" -ne 4 ]; then
        fail "$kind: $files files, not 4"
      else
        ok "proxy ($kind): the pages through the proxy of Internet Settings, the 4 files direct from loopback"
      fi
    done
    wine reg delete "$connections" /v DefaultConnectionSettings /f >/dev/null 2>&1 || true
    ;;
  endsession)
    # The session ends while the window downloads from a slow service: the program ends by
    # itself with exit 0, the track's part file kept, and the next run asks only for the rest.
    [ -f "$work/slow.origins" ] || start_service slow --only http --file-rate 4000
    slow=$(sed -n 1p "$work/slow.origins")
    edir=$work/会话结束
    wexe=$(wpath "$win/src/app/win32/ombrik.exe")
    wedir=$(wpath "$edir")
    wexpect=$(wpath "$(dirname "$0")/../win32/endsession.expect")
    wseen=$(wpath "$work/endsession.seen")
    wineserver -w
    status=0
    xvfb-run -a -s "-screen 0 1280x1024x24" wine "$win/tests/win32/ombrik-drive-window.exe" --scenario endsession \
      --ombrik "$wexe" --link "https://www.ombrik-demo.example/album/1000001" --folder "$wedir" --expect "$wexpect" \
      --out "$wseen" --env "OMBRIK_API_ORIGIN=$slow" --timeout 120 </dev/null >"$work/endsession.w" \
      2>"$work/endsession.we" || status=$?
    part=$(find "$edir" -name '*.part' | head -1)
    if [ $status -ne 0 ]; then
      fail "the window driver exited $status: $(grep -E '^(error|mismatch|exit)' "$work/endsession.seen" 2>/dev/null)"
      continue
    elif [ -z "$part" ]; then
      fail "no part file was kept: $(ls -A "$edir")"
      continue
    fi
    kept=$(stat -c %s "$part")
    before=$(wc -l <"$work/slow.log")
    status=0
    OMBRIK_API_ORIGIN=$slow runw "$work/endsession-resume.w" "$work/endsession-resume.we" "$wcli" get 1000001 \
      -o "$wedir" || status=$?
    asked=$(tail -n +"$((before + 1))" "$work/slow.log" | grep ' /audio/1000001/1' || true)
    if [ $status -ne 0 ]; then
      fail "the run after the session exited $status: $(tail -3 "$work/endsession-resume.we")"
    elif ! echo "$asked" | grep -q "206 bytes=$kept-"; then
      fail "the run after the session did not ask for the rest from byte $kept: $asked"
    elif [ -n "$(find "$edir" -name '*.part')" ]; then
      fail "the resumed download left $(find "$edir" -name '*.part')"
    else
      ok "endsession: exit 0 during a download, $kept bytes kept; the next run asked only for bytes=$kept-"
    fi
    ;;
  paint)
    # The window as a user sees it, at 96, 144 and 192 dots per inch (100, 150 and 200 %): in a
    # screenshot under Xvfb, the points inside the group box where no control lies, and the
    # labels' backgrounds, are the window's face colour.
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/paint.display" 2>"$work/xvfb.log" &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$work/paint.display" ] && break; sleep 0.1; done
    display=:$(cat "$work/paint.display")
    wexe=$(wpath "$win/src/app/win32/ombrik.exe")
    problems=
    for dpi in 96 144 192; do
      # The dots per inch, in both places Windows and Wine keep them.
      wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f </dev/null >/dev/null 2>&1
      wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' /v LogPixels \
        /t REG_DWORD /d $dpi /f </dev/null >/dev/null 2>&1
      seen=$work/paint-$dpi.seen
      wseen=$(wpath "$seen")
      wdone=$(wpath "$work/paint-$dpi.done")
      wineserver -w
      DISPLAY=$display wine "$win/tests/win32/ombrik-drive-window.exe" --scenario paint --ombrik "$wexe" \
        --out "$wseen" --until "$wdone" --timeout 60 </dev/null >"$work/paint-$dpi.w" 2>"$work/paint-$dpi.we" &
      drive=$!
      for _ in $(seq 600); do grep -qs '^ready' "$seen" && break; sleep 0.1; done
      # The window may still be painting when it says where it is: a few shots, the last one counts.
      painted=1
      for _ in $(seq 10); do
        painted=0
        import -display "$display" -window root -depth 8 "$work/paint-$dpi.ppm" 2>>"$work/paint-$dpi.we" &&
          python3 "$(dirname "$0")/../win32/check_paint.py" "$work/paint-$dpi.ppm" "$seen" >"$work/paint-$dpi.check" ||
          painted=$?
        [ $painted -ne 0 ] || break
        sleep 0.5
      done
      touch "$work/paint-$dpi.done"
      status=0
      wait "$drive" || status=$?
      convert "$work/paint-$dpi.ppm" "$work/paint-$dpi.png" 2>/dev/null || true
      if [ $status -ne 0 ]; then
        problems+=" the window driver at $dpi dpi exited $status: $(grep -E '^(error|exit)' "$seen" 2>/dev/null);"
      elif ! grep -q "^dpi.$dpi\$" "$seen"; then
        problems+=" the window ran at $(grep '^dpi' "$seen" | cut -f2) dpi, not $dpi;"
      elif [ $painted -ne 0 ]; then
        problems+=" at $dpi dpi: $(cat "$work/paint-$dpi.check");"
      else
        echo "     [paint]: $(cat "$work/paint-$dpi.check")"
      fi
    done
    if [ -n "$problems" ]; then fail "$problems"; else ok "paint: the group box and the labels in the face colour at 96, 144 and 192 dpi"; fi
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f </dev/null >/dev/null 2>&1
    wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' /v LogPixels \
      /t REG_DWORD /d 96 /f </dev/null >/dev/null 2>&1
    wineserver -w
    ;;
  held)
    # The target held open by another program, as a player holds it: a hold of 2 s is waited out
    # and the file arrives, fetched once; a hold past the wait (10 s) fails the track saying so,
    # the old file unchanged and the part kept; once let go, the next run finishes the part with
    # no new transfer (its range is answered 416, the part is the whole file).
    hdir=$work/held
    hold=$win/tests/download/ombrik_hold_file.exe
    status=0
    runw "$work/held.w" "$work/held.we" "$wcli" get 1000001 -o "$(wpath "$hdir")" || status=$?
    target=$(find "$hdir" -type f ! -name '.*' | head -1)
    "$lcli" get 1000001 -o "$work/held-linux" --windows-filenames >/dev/null 2>&1 || true
    whole=$(find "$work/held-linux" -type f ! -name '.*' | head -1)
    # held_get SECONDS RUN [AFTER]: the target, "old" again, held by another program (SECONDS
    # after AFTER appears, with AFTER) during a get; its exit status in $status, what it asked
    # the service for in $asked. The holder is left running.
    held_get() {
      printf old >"$target"
      rm -f "$work/held.ready"
      wine "$hold" "$(wpath "$target")" "$1" "$(wpath "$work/held.ready")" ${3:+"$(wpath "$3")"} </dev/null \
        >"$work/hold.w" 2>"$work/hold.we" &
      holder=$!
      for _ in $(seq 600); do [ -f "$work/held.ready" ] && break; sleep 0.05; done
      local before
      before=$(wc -l <"$work/main.log")
      status=0
      runw "$work/held$2.w" "$work/held$2.we" "$wcli" get 1000001 -o "$(wpath "$hdir")" || status=$?
      asked=$(tail -n +"$((before + 1))" "$work/main.log" | grep ' /audio/1000001/' || true)
    }
    if [ $status -ne 0 ] || [ -z "$target" ] || [ -z "$whole" ]; then
      fail "the first get exited $status or left no file: $(tail -3 "$work/held.we")"
    else
      held_get 2 1 "$target.part"
      wait "$holder" || true
      if [ $status -ne 0 ] || ! cmp -s "$target" "$whole"; then
        fail "with a 2 s hold the get exited $status or the file is not the new one: $(tail -3 "$work/held1.we")"
      elif [ "$(echo "$asked" | wc -l)" -ne 1 ] || ! echo "$asked" | grep -q ' 200$'; then
        fail "with a 2 s hold the file was not fetched exactly once: $asked"
      else
        ok "held 2 s: waited out, the file arrived, fetched once"
        held_get 120 2
        part=$target.part
        if [ $status -eq 0 ] || [ "$(cat "$target")" != old ]; then
          fail "held throughout: the get exited $status, the target holds $(head -c 20 "$target" | tr -c '[:print:]' '?')"
        elif ! grep -q 'open in another program' "$work/held2.w" "$work/held2.we"; then
          fail "held throughout: the reason is not the hold: $(tail -2 "$work/held2.we")"
        elif [ ! -f "$part" ] || [ "$(stat -c %s "$part")" -ne "$(stat -c %s "$whole")" ]; then
          fail "held throughout: no whole part file kept: $(ls -a "$hdir" | tr '\n' ' ')"
        else
          ok "held throughout: failed after the wait ('open in another program'), old file unchanged, part kept"
          rm -f "$work/held.ready"
          wait "$holder" || true
          before=$(wc -l <"$work/main.log")
          status=0
          runw "$work/held3.w" "$work/held3.we" "$wcli" get 1000001 -o "$(wpath "$hdir")" || status=$?
          asked=$(tail -n +"$((before + 1))" "$work/main.log" | grep ' /audio/1000001/' || true)
          if [ $status -ne 0 ] || ! cmp -s "$target" "$whole"; then
            fail "after the release the get exited $status or the file is not whole: $(tail -3 "$work/held3.we")"
          elif [ "$(echo "$asked" | wc -l)" -ne 1 ] || ! echo "$asked" | grep -q " 416 bytes=$(stat -c %s "$whole")-\$"; then
            fail "after the release the file was fetched again: $asked"
          elif [ -n "$(find "$hdir" -name '*.part' -o -name '.ombrik-*.resume')" ]; then
            fail "the finished file left $(find "$hdir" -name '*.part' -o -name '.ombrik-*.resume')"
          else
            ok "after the release: finished from the part with one 416 answer, no new transfer"
          fi
        fi
      fi
      rm -f "$work/held.ready"
      wait "$holder" 2>/dev/null || true
    fi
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
