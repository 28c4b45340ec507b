#!/usr/bin/env bash
# The third-party libraries of the Windows cross build (`scripts/setup
# --windows`, `scripts/build --windows`), built for x86_64-w64-mingw32 from
# the Debian source packages of the release suite this machine runs, each
# pinned to that suite's version:
#   curl      libcurl with Schannel (the system's TLS and certificate chain
#             verification; no OpenSSL in the Windows program), HTTP only
#   re2       regular expressions with RE2 syntax
#   libyaml   the YAML event parser
#   fmt       formatting (compiled once: its header-only form triples the
#             compile time of every file that formats)
#   openssl   for the tests only: the fake API server's TLS and its test CA
# GoogleTest is built from the sources Debian installs in /usr/src/googletest.
# zlib comes from Debian's libz-mingw-w64-dev; nlohmann-json and toml++ are
# the host's headers (header-only).
#
# Each library is installed into its own folder of the cache,
#   ${XDG_CACHE_HOME:-~/.cache}/quillctl-build/windows/<package>-<version>,
# never into the tree, and built only when that folder is missing. The list
# of folders is written to build-windows/windows-prefixes for CMake.
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
[ "${2:-}" = "--windows" ] || exit 0

cache="${XDG_CACHE_HOME:-$HOME/.cache}/quillctl-build/windows"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
jobs="${QM_JOBS:-$(nproc)}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# The version of a source package in the release suite itself (bookworm,
# not bookworm-security or -updates, whose older files the mirror may no
# longer serve).
source_version() {
  local codename
  codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  ensure_deb_src
  apt-cache madison "$1" | awk -F' [|] ' -v want="$codename/main Sources" \
    '$3 ~ (" " want "$") { gsub(/ /, "", $2); print $2; exit }'
}

# apt-get source needs a deb-src entry for the suites of the deb entries.
# Debian images ship only deb entries; add the matching deb-src ones once.
ensure_deb_src() {
  if apt-get source --print-uris --only-source libyaml >/dev/null 2>&1; then
    return
  fi
  local src=/etc/apt/sources.list.d/debian.sources
  local dest=/etc/apt/sources.list.d/quillctl-deb-src
  echo "setup: adding deb-src entries for the Debian suite (apt-get source)" >&2
  if [ -f "$src" ]; then
    sed -e 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$src" | $SUDO tee "$dest.sources" >/dev/null
  else
    grep -h -E '^deb[[:space:]]' /etc/apt/sources.list 2>/dev/null | sed -e 's/^deb\([[:space:]]\)/deb-src\1/' |
      $SUDO tee "$dest.list" >/dev/null
  fi
  $SUDO apt-get update -qq
}

# Unpacks source package $1 at version $2 (patches applied) into $3.
fetch_source() {
  local package="$1" version="$2" dest="$3"
  echo "setup: fetching the $package $version source package" >&2
  (cd "$dest" && apt-get source -qq "$package=$version" >/dev/null 2>&1) || {
    echo "setup: apt-get source $package=$version failed" >&2
    exit 1
  }
  local dirs=("$dest"/"$package"-*/)
  [ -d "${dirs[0]}" ] || { echo "setup: no unpacked $package sources" >&2; exit 1; }
  echo "${dirs[0]%/}"
}

# Runs a command with its output kept aside, shown only when it fails.
quietly() {
  local log
  log="$(mktemp)"
  if ! "$@" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

# Configures, builds and installs the CMake project in $1 into $2 with the
# cross toolchain; further arguments are the project's own options.
cmake_install() {
  local src="$1" prefix="$2"
  shift 2
  quietly cmake -G Ninja -S "$src" -B "$src/_build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
  quietly cmake --build "$src/_build" -j"$jobs"
  quietly cmake --install "$src/_build"
}

build_curl() {
  cmake_install "$1" "$2" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DCURL_USE_GSSAPI=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_ZLIB=OFF -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON \
    -DENABLE_MANUAL=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_STATICLIB=ON \
    -DENABLE_UNIX_SOCKETS=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
}

build_re2() {
  local src="$1" prefix="$2"
  # Debian's source leaves out the generated tables; they are made from the
  # Unicode data package, as Debian's own build does.
  (
    cd "$src"
    perl re2/make_perl_groups.pl >re2/perl_groups.cc
    python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc
    python3 re2/make_unicode_groups.py >re2/unicode_groups.cc
  )
  cmake_install "$src" "$prefix" -DRE2_BUILD_TESTING=OFF
}

build_libyaml() {
  cmake_install "$1" "$2" -DBUILD_TESTING=OFF -DINSTALL_CMAKE_DIR=lib/cmake/yaml
}

build_fmt() {
  cmake_install "$1" "$2" -DFMT_TEST=OFF -DFMT_DOC=OFF -DFMT_INSTALL=ON
}

build_openssl() {
  local src="$1" prefix="$2"
  (
    cd "$src"
    quietly ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$prefix" \
      --libdir=lib no-shared no-tests no-engine no-dso no-module no-legacy \
      no-comp no-ssl3 no-dtls no-srp no-ct no-ocsp no-cms no-ts no-capieng
    quietly make -j"$jobs" build_libs
    quietly make install_dev
  )
}

build_googletest() {
  cmake_install "$1" "$2" -Dgtest_disable_pthreads=OFF
}

prefixes=()
# Builds library $1 (source package $2 at version $3) unless its folder exists.
provide() {
  local name="$1" package="$2" version="$3"
  if [ -z "$version" ]; then
    echo "setup: the Debian suite lists no $package source package" >&2
    exit 1
  fi
  local prefix="$cache/$package-$version"
  prefixes+=("$prefix")
  [ -f "$prefix/.complete" ] && return
  echo "setup: building $package $version for Windows into $prefix" >&2
  local work
  work="$(mktemp -d)"
  local src
  if [ "$package" = googletest ]; then
    cp -r /usr/src/googletest "$work/googletest-$version"
    src="$work/googletest-$version"
  else
    src="$(fetch_source "$package" "$version" "$work")"
  fi
  # Installed in place (some installed files name their prefix); the mark
  # comes last, so an interrupted build is redone from scratch.
  rm -rf "$prefix"
  mkdir -p "$cache"
  "build_$name" "$src" "$prefix"
  touch "$prefix/.complete"
  rm -rf "$work"
}

provide curl curl "$(source_version curl)"
provide re2 re2 "$(source_version re2)"
provide libyaml libyaml "$(source_version libyaml)"
provide fmt fmtlib "$(source_version fmtlib)"
provide openssl openssl "$(source_version openssl)"
provide googletest googletest "$(dpkg-query -W -f='${Version}' googletest)"

mkdir -p "$root/build-windows"
(IFS=';'; echo "${prefixes[*]}") >"$root/build-windows/windows-prefixes"
