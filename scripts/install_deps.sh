#!/usr/bin/env bash
# Installs the system packages quarvel needs (Debian 12 or 13). Safe to rerun.
#
#   bash scripts/install_deps.sh          what building and running quarvel need
#   bash scripts/install_deps.sh --test   also what the tests, the portable wheel and the
#                                         benchmarks need
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  python3 python3-dev python3-venv python3-pip
  libcurl4-openssl-dev libssl-dev ca-certificates
)
case "${1:-}" in
  "") ;;
  --test)
    packages+=(
      libgtest-dev libgmock-dev
      libicu-dev libsimdjson-dev nodejs jison tzdata unicode-data
    )
    ;;
  *) echo "usage: bash scripts/install_deps.sh [--test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi
