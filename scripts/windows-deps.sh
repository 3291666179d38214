#!/usr/bin/env bash
# Builds the libraries the Windows build links (curl with Schannel, TagLib, SQLite, pugixml,
# Duktape, GoogleTest; cpp-httplib's single header for the test servers) statically for x86_64-w64-mingw32 from Debian's own source packages, and
# copies toml++'s headers beside them, into a cache outside the clone:
#   ${OMBRIK_WINDOWS_DEPS:-/var/cache/ombrik/windows-deps}/<key>/{include,lib,share}
# The key covers the source versions, the cross compiler, MinGW's zlib and this recipe (this
# script and cmake/mingw-w64.cmake), so a run that finds its key complete does nothing.
# The sources come through a private apt configuration derived from the system's own entries;
# the system's apt configuration and lists are left as they are.
#
# Usage: windows-deps.sh [--refresh]
#   --refresh  read the source indexes again even when the private copy is recent
# Environment: OMBRIK_WINDOWS_DEPS (cache root), OMBRIK_WINDOWS_DEPS_MAX_AGE (hours the private
# source indexes count as recent, default 24).
# Progress goes to standard error; the last line on standard output is the cache folder, for
# -DOMBRIK_WINDOWS_DEPS_DIR=... with cmake/mingw-w64.cmake.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
host=x86_64-w64-mingw32
mingw_sysroot=/usr/$host
root=${OMBRIK_WINDOWS_DEPS:-/var/cache/ombrik/windows-deps}
max_age_hours=${OMBRIK_WINDOWS_DEPS_MAX_AGE:-24}
toolchain=$here/cmake/mingw-w64.cmake
# The machine is shared: every compile runs at the lowest priority and two jobs wide.
jobs=2
libraries=(curl taglib sqlite3 pugixml duktape googletest cpp-httplib)

refresh=0
case "${1:-}" in
  "") ;;
  --refresh) refresh=1 ;;
  *)
    echo "usage: windows-deps.sh [--refresh]" >&2
    exit 2
    ;;
esac

say() { echo "windows-deps: $*" >&2; }
die() {
  say "error: $*"
  exit 1
}
low() { nice -n 19 "$@"; }

for tool in "$host-gcc-posix" "$host-g++-posix" "$host-ar" cmake ninja apt-get dpkg-source tclsh flock; do
  command -v "$tool" >/dev/null || die "$tool is missing (bash scripts/install-deps.sh --windows installs it)"
done
[ -f "$mingw_sysroot/lib/libz.a" ] || die "MinGW's zlib is missing (libz-mingw-w64-dev)"
[ -f /usr/include/toml++/toml.h ] || die "toml++ headers are missing (libtomlplusplus-dev)"

mkdir -p "$root"
# One run at a time per cache: a second one waits, then finds the work done.
exec 9>"$root/.lock"
flock 9

# --- A private apt configuration that knows only source indexes -----------------------------
apt_dir=$root/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
apt_opts=(
  -o "Dir::Etc::sourcelist=$apt_dir/sources.list"
  -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Acquire::Languages=none"
)

# The system's entries, wherever its configuration keeps them, each "deb" turned into "deb-src".
derive_sources() {
  local list parts f
  eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
  : >"$apt_dir/sources.list.new"
  : >"$apt_dir/sources.list.d/system.sources.new"
  for f in "$list" "$parts"/*.list; do
    [ -f "$f" ] || continue
    awk '/^[ \t]*deb[ \t]/ { sub(/^[ \t]*deb/, "deb-src"); print }' "$f" >>"$apt_dir/sources.list.new"
  done
  for f in "$parts"/*.sources; do
    [ -f "$f" ] || continue
    # deb822 stanzas: keep those that are enabled and carry "deb", with Types set to deb-src;
    # every other field (Signed-By with its key block too) is kept as written.
    awk '
      function flush(i) {
        if (n > 0 && has_deb && enabled != "no") {
          print "Types: deb-src"
          for (i = 1; i <= n; i++) print lines[i]
          print ""
        }
        n = 0; has_deb = 0; enabled = ""; in_types = 0
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { if (!in_types) lines[++n] = $0; next }
      {
        key = tolower($0); sub(/:.*/, "", key)
        value = $0; sub(/^[^:]*:[ \t]*/, "", value)
        in_types = 0
        if (key == "types") {
          count = split(value, types, /[ \t]+/)
          for (j = 1; j <= count; j++) if (types[j] == "deb") has_deb = 1
          in_types = 1
          next
        }
        if (key == "enabled") enabled = tolower(value)
        lines[++n] = $0
      }
      END { flush() }
    ' "$f" >>"$apt_dir/sources.list.d/system.sources.new"
  done
  mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
  mv "$apt_dir/sources.list.d/system.sources.new" "$apt_dir/sources.list.d/system.sources"
  if ! grep -q . "$apt_dir/sources.list" "$apt_dir/sources.list.d/system.sources"; then
    die "the system's apt configuration ($list, $parts) has no deb entry to derive sources from"
  fi
}

lists_recent() {
  local newest
  newest=$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' -mmin "-$((max_age_hours * 60))" -print -quit)
  [ -n "$newest" ]
}

have_lists() { [ -n "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' -print -quit)" ]; }

derive_sources
if [ "$refresh" -eq 1 ] || ! lists_recent; then
  say "reading the source indexes (private lists in $apt_dir)"
  if ! apt-get "${apt_opts[@]}" -qq update >"$apt_dir/update.log" 2>&1; then
    # An entry without source indexes (some third-party repositories) fails the update as a
    # whole; what the others brought is still usable, and the checks below name what is missing.
    say "warning: apt-get update reported problems (see $apt_dir/update.log):"
    grep -E '^(E|W):' "$apt_dir/update.log" | head -5 >&2 || true
  fi
  have_lists || die "no source index could be read; see $apt_dir/update.log"
else
  say "source indexes are recent (under ${max_age_hours} h old; --refresh reads them again)"
fi

# The version apt-get source would fetch now, from the .dsc it would download.
source_version() {
  local dsc
  dsc=$(apt-get "${apt_opts[@]}" -qq source --print-uris "$1" 2>/dev/null |
    awk '{ gsub(/\047/, "", $2); if ($2 ~ /\.dsc$/) print $2 }' | head -1)
  [ -n "$dsc" ] || die "no source package $1 in the private source indexes (see $apt_dir/update.log)"
  dsc=${dsc%.dsc}
  echo "${dsc#*_}"
}

declare -A version
recipe=$(mktemp)
trap 'rm -f "$recipe"' EXIT
{
  echo "script $(sha256sum <"$here/scripts/windows-deps.sh" | cut -d' ' -f1)"
  echo "toolchain $(sha256sum <"$toolchain" | cut -d' ' -f1)"
  echo "g++ $(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix) $($host-g++-posix -dumpfullversion)"
  echo "mingw-w64 $(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)"
  echo "zlib $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)"
  echo "tomlplusplus $(dpkg-query -W -f='${Version}' libtomlplusplus-dev)"
  for lib in "${libraries[@]}"; do
    version[$lib]=$(source_version "$lib")
    echo "$lib ${version[$lib]}"
  done
} >"$recipe"
key=$(sha256sum <"$recipe" | cut -c1-16)
dest=$root/$key

if [ -f "$dest/.complete" ]; then
  say "up to date: $dest ($(for lib in "${libraries[@]}"; do printf '%s %s, ' "$lib" "${version[$lib]}"; done | sed 's/, $//'))"
  echo "$dest"
  exit 0
fi

# --- Build into a scratch folder beside the cache, then move it into place at once -----------
# A failed run leaves its folder for its logs; the next run clears it.
rm -rf "$root"/build.*
work=$(mktemp -d "$root/build.XXXXXX")
stage=$work/stage
trap 'status=$?; rm -f "$recipe"; if [ $status -eq 0 ]; then rm -rf "$work"; else say "logs kept in $work"; fi' EXIT
mkdir -p "$stage/include" "$stage/lib/pkgconfig" "$stage/share/licenses"
say "building into $stage (key $key)"

fetch() {
  local lib=$1 dir
  mkdir -p "$work/src/$lib"
  (cd "$work/src/$lib" && apt-get "${apt_opts[@]}" -qq source "$lib=${version[$lib]}" >"$work/src/$lib.log" 2>&1) ||
    die "apt-get source $lib=${version[$lib]} failed; see $work/src/$lib.log"
  dir=$(find "$work/src/$lib" -mindepth 1 -maxdepth 1 -type d | head -1)
  [ -n "$dir" ] || die "apt-get source $lib unpacked nothing"
  mkdir -p "$stage/share/licenses/$lib"
  cp "$dir/debian/copyright" "$stage/share/licenses/$lib/copyright"
  echo "$dir"
}

cross_cmake() {
  local src=$1 build=$2
  shift 2
  low cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DOMBRIK_WINDOWS_DEPS_DIR="$stage" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    -DZLIB_INCLUDE_DIR="$stage/include" -DZLIB_LIBRARY="$stage/lib/libz.a" \
    "$@" >"$build.log" 2>&1 || die "configuring $src failed; see $build.log"
  low cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1 || die "building $src failed; see $build.log"
  low cmake --install "$build" >>"$build.log" 2>&1 || die "installing $src failed; see $build.log"
}

# A static library's users need what it links and, for some, a define; the .pc files say it in
# Libs and Cflags, as the Windows build links nothing else.
pc_file() {
  local name=$1 description=$2 ver=$3 libs=$4 cflags=$5
  cat >"$stage/lib/pkgconfig/$name.pc" <<EOF
prefix=$dest
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $name
Description: $description
Version: $ver
Libs: -L\${libdir} $libs
Cflags: -I\${includedir} $cflags
EOF
}

# The upstream part of a Debian version, for the .pc files: 1.13-2+deb12u1 -> 1.13.
upstream() {
  local v=${1#*:}
  v=${v%-*}
  echo "${v%%+*}"
}

declare -A seconds
timed() {
  local lib=$1 start=$SECONDS
  shift
  say "$lib ${version[$lib]}: building"
  "$@"
  seconds[$lib]=$((SECONDS - start))
  say "$lib: ${seconds[$lib]} s"
}

build_curl() {
  local src
  src=$(fetch curl)
  # Schannel: Windows' own TLS and certificate store. Nothing that would need another library.
  cross_cmake "$src" "$work/build-curl" \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_MBEDTLS=OFF -DCURL_USE_WOLFSSL=OFF \
    -DCURL_USE_BEARSSL=OFF -DCURL_USE_NSS=OFF -DCURL_USE_GSSAPI=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_MSH3=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_ZLIB=ON \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_UNICODE=ON \
    -DBUILD_CURL_EXE=OFF -DCURL_STATICLIB=ON -DENABLE_MANUAL=OFF
  pc_file libcurl "curl (Schannel, static)" "$(upstream "${version[curl]}")" \
    "-lcurl -lz -lwinmm -lws2_32 -ladvapi32 -lcrypt32 -lbcrypt" "-DCURL_STATICLIB"
}

build_taglib() {
  local src
  src=$(fetch taglib)
  # Debian's patch includes <utf8/checked.h> from its own utfcpp package; the copy that
  # TagLib's source carries serves the same headers.
  mkdir -p "$work/utf8cpp"
  ln -s "$src/3rdparty/utf8-cpp" "$work/utf8cpp/utf8"
  cross_cmake "$src" "$work/build-taglib" -DWITH_ZLIB=ON -DBUILD_EXAMPLES=OFF -DBUILD_BINDINGS=OFF \
    -DENABLE_STATIC_RUNTIME=OFF -DCMAKE_CXX_FLAGS="-I$work/utf8cpp"
  pc_file taglib "TagLib (static)" "$(upstream "${version[taglib]}")" "-ltag -lz" \
    "-I\${includedir}/taglib -DTAGLIB_STATIC"
}

build_pugixml() {
  local src
  src=$(fetch pugixml)
  cross_cmake "$src" "$work/build-pugixml" -DPUGIXML_BUILD_TESTS=OFF
  pc_file pugixml "pugixml (static)" "$(upstream "${version[pugixml]}")" "-lpugixml" ""
}

build_googletest() {
  local src
  src=$(fetch googletest)
  # Windows mutexes in the library and in its users alike (its pthread mode is not detected in
  # a user's build, which would then see another layout).
  cross_cmake "$src" "$work/build-googletest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON
}

build_sqlite3() {
  local src obj=$work/build-sqlite3
  src=$(fetch sqlite3)
  mkdir -p "$obj"
  # Debian ships SQLite's full tree; its own tools (built for this machine) write the
  # single-file source.
  if [ ! -f "$src/sqlite3.c" ]; then
    (cd "$obj" && low "$src/configure" --disable-tcl >"$obj.log" 2>&1 && low make -j "$jobs" sqlite3.c >>"$obj.log" 2>&1) ||
      die "making sqlite3.c failed; see $obj.log"
  else
    cp "$src/sqlite3.c" "$src/sqlite3.h" "$obj/"
  fi
  low "$host-gcc-posix" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION \
    -c "$obj/sqlite3.c" -o "$obj/sqlite3.o" >>"$obj.log" 2>&1 || die "compiling sqlite3.c failed; see $obj.log"
  low "$host-ar" rcs "$stage/lib/libsqlite3.a" "$obj/sqlite3.o"
  cp "$obj/sqlite3.h" "$stage/include/"
  [ -f "$obj/sqlite3ext.h" ] && cp "$obj/sqlite3ext.h" "$stage/include/"
  pc_file sqlite3 "SQLite (static, thread-safe)" "$(upstream "${version[sqlite3]}")" "-lsqlite3" ""
}

build_duktape() {
  local src obj=$work/build-duktape
  src=$(fetch duktape)
  mkdir -p "$obj"
  low "$host-gcc-posix" -O2 -std=c99 -c "$src/src/duktape.c" -I"$src/src" -o "$obj/duktape.o" >"$obj.log" 2>&1 ||
    die "compiling duktape.c failed; see $obj.log"
  low "$host-ar" rcs "$stage/lib/libduktape.a" "$obj/duktape.o"
  cp "$src/src/duktape.h" "$src/src/duk_config.h" "$stage/include/"
  pc_file duktape "Duktape (static)" "$(upstream "${version[duktape]}")" "-lduktape" ""
}

# The test servers' HTTP library as upstream ships it, one header (Debian's own build splits it
# into a shared library); plain HTTP only, since there is no OpenSSL for Windows here.
build_cpp-httplib() {
  local src
  src=$(fetch cpp-httplib)
  [ -f "$src/httplib.h" ] || die "cpp-httplib's source has no httplib.h"
  cp "$src/httplib.h" "$stage/include/"
  pc_file cpp-httplib "cpp-httplib (header-only, plain HTTP)" "$(upstream "${version[cpp-httplib]}")" "-lws2_32" ""
}

# MinGW's zlib, static only: with no import library beside it, nothing links zlib1.dll.
copy_zlib() {
  local ver
  ver=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
  cp "$mingw_sysroot/include/zlib.h" "$mingw_sysroot/include/zconf.h" "$stage/include/"
  cp "$mingw_sysroot/lib/libz.a" "$stage/lib/"
  mkdir -p "$stage/share/licenses/zlib"
  cp /usr/share/doc/libz-mingw-w64-dev/copyright "$stage/share/licenses/zlib/copyright"
  pc_file zlib "zlib (static)" "$(upstream "$ver")" "-lz" ""
}

copy_tomlplusplus() {
  local ver
  ver=$(dpkg-query -W -f='${Version}' libtomlplusplus-dev)
  cp -r /usr/include/toml++ "$stage/include/"
  mkdir -p "$stage/share/licenses/tomlplusplus"
  cp /usr/share/doc/libtomlplusplus-dev/copyright "$stage/share/licenses/tomlplusplus/copyright"
  pc_file tomlplusplus "toml++ (header-only)" "$(upstream "$ver")" "" ""
  sed -i 's/^Libs: .*/Libs:/' "$stage/lib/pkgconfig/tomlplusplus.pc"
}

total_start=$SECONDS
copy_zlib
for lib in "${libraries[@]}"; do
  timed "$lib" "build_$lib"
done
copy_tomlplusplus

{
  cat "$recipe"
  for lib in "${libraries[@]}"; do echo "built $lib in ${seconds[$lib]} s"; done
} >"$stage/manifest.txt"
# Installed CMake package and config files name the folder they were built in; they move with it.
grep -rlI --null "$stage" "$stage" | xargs -0 -r sed -i "s|$stage|$dest|g"
touch "$stage/.complete"
rm -rf "$dest"
mv "$stage" "$dest"

say "built in $((SECONDS - total_start)) s: $dest ($(du -sh "$dest" | cut -f1))"
for lib in "${libraries[@]}"; do say "  $lib ${version[$lib]} (${seconds[$lib]} s)"; done
echo "$dest"
