#!/usr/bin/env bash
# Builds Ombrik for 64-bit Windows on this Debian machine (as root on a fresh one): installs the
# cross tools, builds the libraries from Debian's sources once into a cache outside the clone
# (scripts/windows-deps.sh), cross-builds the programs, checks that they import only Windows'
# own DLLs and that nothing but the platform library touches the disk through std::filesystem,
# and packs them:
#   build-windows/ombrik.exe, build-windows/ombrik-cli.exe, build-windows/ombrik-sync.exe (the
#   daily task's sync, without a console)
#   build-windows/Ombrik-VERSION-win64.zip   (portable: the programs, README.txt, licences)
#   build-windows/Ombrik-VERSION-setup.exe   (per-user installer; /S installs silently)
#
# Usage: build-windows.sh [--tests]
#   --tests  also build the test programs and run them under Wine (CTest, a Wine prefix of the
#            build's own)
# Environment: OMBRIK_WINDOWS_BUILD (build folder, default build-windows), OMBRIK_WINDOWS_DEPS
# (the libraries' cache root, see windows-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

tests=OFF
case "${1:-}" in
  --tests) tests=ON ;;
  "") ;;
  *) echo "usage: build-windows.sh [--tests]" >&2; exit 2 ;;
esac

say() { echo "build-windows: $*" >&2; }
build=${OMBRIK_WINDOWS_BUILD:-build-windows}
host=x86_64-w64-mingw32

bash scripts/install-deps.sh --windows >&2
deps=$(bash scripts/windows-deps.sh | tail -1)

started=$SECONDS
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DOMBRIK_WINDOWS_DEPS_DIR="$deps" -DCMAKE_BUILD_TYPE=Release -DOMBRIK_BUILD_TESTS=$tests >&2
# The machine is shared: two jobs, lowest priority.
nice -n 19 cmake --build "$build" -j 2 >&2
# The programs the zip and the installer ship.
programs=(ombrik.exe ombrik-cli.exe ombrik-sync.exe)
cp "$build/src/app/win32/ombrik.exe" "$build/src/cli/ombrik-cli.exe" "$build/src/cli/ombrik-sync.exe" "$build/"
say "built in $((SECONDS - started)) s"

# Only Windows' own DLLs: everything else is linked in.
allowed='^(advapi32|bcrypt|comctl32|comdlg32|crypt32|gdi32|kernel32|msvcrt|ole32|oleacc|oleaut32|shell32|shlwapi|user32|uxtheme|version|wldap32|ws2_32|taskschd|uiautomationcore|dwmapi|secur32|ncrypt|normaliz|iphlpapi|userenv|winmm|imm32|winhttp)\.dll$'
for exe in "${programs[@]/#/$build/}"; do
  foreign=$("$host-objdump" -p "$exe" | awk '/DLL Name:/ { print tolower($3) }' | grep -Ev "$allowed" || true)
  if [ -n "$foreign" ]; then
    say "$(basename "$exe") imports DLLs that Windows lacks: $foreign"
    exit 1
  fi
done
say "the programs import only Windows' own DLLs"
# The daily task's program must open no console on the user's desktop.
subsystem=$("$host-objdump" -p "$build/ombrik-sync.exe" | sed -n 's/^Subsystem[[:space:]]*//p')
if [[ $subsystem != *"(Windows GUI)" ]]; then
  say "ombrik-sync.exe is not a Windows GUI program: a console would open with each daily sync"
  exit 1
fi

# Only the platform library touches the disk through std::filesystem, there in the long form:
# every other library's and program's object refers to none of its disk operations (the path
# type, its errors and absolute() touch no disk).
disk_calls=$(find "$build/src" \( -name '*.obj' -o -name '*.o' \) ! -path '*/src/platform/*' | sort | while read -r object; do
  "$host-nm" -C --undefined-only "$object" | sed -n 's/^ *U //p' | grep '^std::filesystem::' |
    grep -Ev '^std::filesystem::(__cxx11::)?(path|filesystem_error)[:( ]|^std::filesystem::(__cxx11::)?absolute\(' |
    sed "s|^|  ${object#"$build"/}: |" || true
done)
if [ -n "$disk_calls" ]; then
  say "std::filesystem disk operations outside the platform library (use platform/file_system.h):"
  echo "$disk_calls" >&2
  exit 1
fi
say "only the platform library touches the disk through std::filesystem"

version=$(sed -n 's/^project(Ombrik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
stage=$build/stage/Ombrik-$version
rm -rf "$build/stage"
mkdir -p "$stage/licenses"
cp "${programs[@]/#/$build/}" "$stage/"
# Windows' own line ends, so that Notepad of any age shows it well.
sed 's/$/\r/' packaging/windows/README.txt >"$stage/README.txt"
cp -r "$deps/share/licenses/." "$stage/licenses/"
mkdir -p "$stage/licenses/ombrik" "$stage/licenses/mingw-w64-runtime" "$stage/licenses/gcc-runtime"
cp packaging/debian/copyright "$stage/licenses/ombrik/copyright"
cp /usr/share/doc/mingw-w64-common/copyright "$stage/licenses/mingw-w64-runtime/copyright"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licenses/gcc-runtime/copyright"

zip=$build/Ombrik-$version-win64.zip
rm -f "$zip"
(cd "$build/stage" && cmake -E tar cf "../$(basename "$zip")" --format=zip "Ombrik-$version")
say "made $zip"

# What the uninstaller removes of licenses\: the files staged there and then their folders if
# empty, never the folder whole (the user may have installed into a folder that had one).
licenses=$build/licenses.nsh
{
  echo "; made by scripts/build-windows.sh from $stage/licenses"
  (cd "$stage" && find licenses -type f | LC_ALL=C sort) | sed 's/\$/$$/g; s|/|\\|g; s|.*|Delete "$INSTDIR\\&"|'
  (cd "$stage" && find licenses -type d | LC_ALL=C sort -r) | sed 's/\$/$$/g; s|/|\\|g; s|.*|RMDir "$INSTDIR\\&"|'
} >"$licenses"

setup=$build/Ombrik-$version-setup.exe
makensis -V2 -DVERSION="$version" -DSTAGE="$(realpath "$stage")" -DLICENSES="$(realpath "$licenses")" \
  -DOUTFILE="$(realpath "$build")/$(basename "$setup")" packaging/windows/ombrik.nsi >&2
say "made $setup"

if [ "$tests" = ON ]; then
  nice -n 19 ctest --test-dir "$build" -j 2 --output-on-failure
fi
