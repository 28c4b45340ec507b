#!/usr/bin/env bash
# The third-party libraries of the Windows cross build (`scripts/setup
# --windows`, `scripts/build --windows`), built for x86_64-w64-mingw32 from
# the Debian source packages of the release suite this machine runs, each
# pinned to that suite's version:
#   openssl   TLS and X.509 for the program (under libcurl, and the PEM
#             reading of the CA file and the client identity), and for the
#             tests' fake API server and test CA
#   curl      libcurl on that OpenSSL, HTTP only; its roots come from the
#             system's root store (CURLSSLOPT_NATIVE_CA), it has no CA file
#             and reads no OpenSSL configuration file
#   re2       regular expressions with RE2 syntax
#   libyaml   the YAML event parser
#   fmt       formatting (compiled once: its header-only form triples the
#             compile time of every file that formats)
# GoogleTest is built from the sources Debian installs in /usr/src/googletest.
# zlib comes from Debian's libz-mingw-w64-dev; nlohmann-json and toml++ are
# the host's headers (header-only).
#
# Each library is installed into its own folder of the cache,
#   ${XDG_CACHE_HOME:-~/.cache}/quillctl-build/windows/<package>-<version>,
# never into the tree, and built only when that folder is missing. Two
# folder names say more: OpenSSL's its default security level
# (openssl-<version>-level2), curl's the OpenSSL it is built on
# (curl-<version>-openssl-<version>). The list of folders is written to
# build-windows/windows-prefixes for CMake.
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

# On the OpenSSL of $openssl_prefix, named file by file since the toolchain
# searches only below its own root (LIB_EAY and SSL_EAY are the names
# CMake's FindOpenSSL gives the two libraries for MinGW). No CA bundle or
# path is compiled in, and no OpenSSL configuration file is read: the
# program trusts the system's root store and the CA file it is given,
# nothing else found on the disk.
build_curl() {
  cmake_install "$1" "$2" -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DOPENSSL_USE_STATIC_LIBS=ON -DOPENSSL_INCLUDE_DIR="$openssl_prefix/include" \
    -DSSL_EAY="$openssl_prefix/lib/libssl.a" -DLIB_EAY="$openssl_prefix/lib/libcrypto.a" \
    -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON \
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

# Security level 2 by default, as Debian's own build of the package sets it
# (debian-targets.patch): the Windows program refuses the short keys and
# weak signatures the Linux one refuses.
build_openssl() {
  local src="$1" prefix="$2"
  (
    cd "$src"
    quietly ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$prefix" \
      --libdir=lib no-shared no-tests no-engine no-dso no-module no-legacy \
      no-comp no-ssl3 no-dtls no-srp no-ct no-ocsp no-cms no-ts no-capieng \
      -DOPENSSL_TLS_SECURITY_LEVEL=2
    quietly make -j"$jobs" build_libs
    quietly make install_dev
  )
}

build_googletest() {
  cmake_install "$1" "$2" -Dgtest_disable_pthreads=OFF
}

prefixes=()
# Builds library $1 (source package $2 at version $3) unless its folder, $4
# or else <package>-<version>, exists; sets $prefix to that folder.
provide() {
  local name="$1" package="$2" version="$3"
  if [ -z "$version" ]; then
    echo "setup: the Debian suite lists no $package source package" >&2
    exit 1
  fi
  prefix="$cache/${4:-$package-$version}"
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

openssl_version="$(source_version openssl)"
provide openssl openssl "$openssl_version" "openssl-$openssl_version-level2"
openssl_prefix="$prefix"
curl_version="$(source_version curl)"
provide curl curl "$curl_version" "curl-$curl_version-openssl-$openssl_version"
provide re2 re2 "$(source_version re2)"
provide libyaml libyaml "$(source_version libyaml)"
provide fmt fmtlib "$(source_version fmtlib)"
provide googletest googletest "$(dpkg-query -W -f='${Version}' googletest)"

mkdir -p "$root/build-windows"
(IFS=';'; echo "${prefixes[*]}") >"$root/build-windows/windows-prefixes"
