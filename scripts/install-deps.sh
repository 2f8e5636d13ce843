#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, only when one
# of them is missing. Runs as root (or through sudo when it is there).
set -euo pipefail

packages=(build-essential cmake pkg-config libpoco-dev libsqlite3-dev sqlite3
          libgtest-dev libbenchmark-dev clang libclang-rt-14-dev curl)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
