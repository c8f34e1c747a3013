#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt that are missing.
# As root it runs apt-get; otherwise it prints the exact command to run.
# `setup.sh windows` does the same for scripts/packages-windows.txt, after
# adding the i386 architecture (wine32) and a deb-src entry for the suite in
# use (apt-get source libjpeg-turbo libpng1.6).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
list="$here/packages.txt"
prepare=()
if [ "${1:-}" = windows ]; then
  list="$here/packages-windows.txt"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    prepare+=("dpkg --add-architecture i386")
  fi
  srcfile=/etc/apt/sources.list.d/tovalune-deb-src.sources
  if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    # The same archive and suites as the binary packages, sources only.
    suites="$(. /etc/os-release && echo "$VERSION_CODENAME $VERSION_CODENAME-updates")"
    prepare+=("printf 'Types: deb-src\\nURIs: http://deb.debian.org/debian\\nSuites: $suites\\nComponents: main\\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\\n' > $srcfile")
  fi
fi
missing=()
while read -r pkg; do
  pkg="${pkg%%#*}"
  pkg="$(echo "$pkg" | xargs)"
  [ -z "$pkg" ] && continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done < "$list"

if [ ${#missing[@]} -eq 0 ] && [ ${#prepare[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
  for step in "${prepare[@]}"; do
    echo "setup: $step"
    sh -c "$step"
  done
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=900 update
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=900 "${missing[@]}"
  fi
else
  echo "setup: missing packages; install them with:" >&2
  for step in "${prepare[@]}"; do
    echo "  sudo sh -c \"$step\"" >&2
  done
  echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
