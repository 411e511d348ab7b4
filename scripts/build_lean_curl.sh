#!/usr/bin/env bash
# Builds the libcurl that the portable wheel links: Debian's own curl source package (upstream
# curl with Debian's security fixes, fetched and verified by apt), configured for http and
# https only over OpenSSL, as a static library with position-independent code. Debian's
# libcurl packages carry LDAP, RTMP, SSH, Kerberos, IDN, PSL, HTTP/2 and compression libraries
# that a wheel would have to bundle; this one needs only OpenSSL, which the wheel links
# statically too.
#
#   bash scripts/build_lean_curl.sh [DIR]    # DIR defaults to build/deps
#
# Prints the install prefix (for CMAKE_PREFIX_PATH) as its last line. The system's apt
# configuration is left alone: the source index goes into DIR/apt. A prefix built before for
# the same Debian version is reused.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(realpath -m "${1:-build/deps}")
jobs=${JOBS:-$(nproc)}

if ! command -v apt-get > /dev/null || ! command -v dpkg-source > /dev/null; then
  echo "build_lean_curl.sh: needs apt-get and dpkg-source (Debian's apt and dpkg-dev)" >&2
  exit 1
fi

# A private apt state whose sources are the system's own, as source-package entries.
apt_dir=$root/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
: > "$apt_dir/sources.list"
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$apt_dir/sources.list"
fi
rm -f "$apt_dir"/sources.list.d/*
for file in /etc/apt/sources.list.d/*.sources; do
  [ -e "$file" ] || continue
  sed 's/^Types:.*/Types: deb-src/' "$file" > "$apt_dir/sources.list.d/$(basename "$file")"
done
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root"
)
apt-get -qq "${apt_options[@]}" update > /dev/null

# The version apt would fetch: the newest in the distribution, security updates included.
dsc=$(apt-get -qq "${apt_options[@]}" source --print-uris curl | awk '/\.dsc/ {print $2; exit}')
version=${dsc#curl_}
version=${version%.dsc}
if [ -z "$version" ]; then
  echo "build_lean_curl.sh: no curl source package in the apt sources" >&2
  exit 1
fi
prefix=$root/curl-$version
if [ -f "$prefix/lib/libcurl.a" ] && [ -f "$prefix/lib/cmake/CURL/CURLConfig.cmake" ]; then
  echo "$prefix"
  exit 0
fi

work=$root/curl-source
rm -rf "$work" "$prefix"
mkdir -p "$work"
(cd "$work" && apt-get -qq "${apt_options[@]}" source "curl=$version" > /dev/null)
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'curl-*' | head -n 1)

cmake -S "$source_dir" -B "$work/build" -G Ninja -Wno-dev \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_INSTALL_LIBDIR=lib \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DBUILD_SHARED_LIBS=OFF \
  -DBUILD_CURL_EXE=OFF \
  -DBUILD_TESTING=OFF \
  -DENABLE_MANUAL=OFF -DENABLE_CURL_MANUAL=OFF -DBUILD_LIBCURL_DOCS=OFF -DBUILD_MISC_DOCS=OFF \
  -DPICKY_COMPILER=OFF \
  -DHTTP_ONLY=ON \
  -DCURL_USE_OPENSSL=ON \
  -DOPENSSL_USE_STATIC_LIBS=ON \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DUSE_LIBRTMP=OFF \
  -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
  -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_NGHTTP2=OFF \
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
  -DENABLE_THREADED_RESOLVER=ON \
  > "$work/configure.log" 2>&1 || { tail -n 30 "$work/configure.log" >&2; exit 1; }
grep -E "Enabled (features|protocols|SSL backends)" "$work/configure.log" >&2 || true
cmake --build "$work/build" -j "$jobs" > "$work/build.log" 2>&1 \
  || { tail -n 30 "$work/build.log" >&2; exit 1; }
cmake --install "$work/build" > /dev/null
rm -rf "$work"
echo "$prefix"
