#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libssl-dev libsqlite3-dev libev-dev libuv1-dev libjsoncpp-dev libcjson-dev
  libtinyxml-dev libminiupnpc-dev libmbedtls-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  clang libclang-rt-14-dev
  # Test peers: nginx (with the echo module for chunked bodies), curl and vsftpd;
  # aria2 is a peer of the download benchmarks.
  nginx-light libnginx-mod-http-echo curl vsftpd aria2
  # BitTorrent peers and torrent makers: libtorrent (driven through /usr/bin/python3),
  # transmission-cli and mktorrent.
  python3-libtorrent transmission-cli mktorrent
  # The BitTorrent tracker announces run against opentracker (HTTP and UDP).
  opentracker
  # Hearthkit: GLib/GIO, gdk-pixbuf, X11 with the screen-saver and test extensions,
  # libsoup's cookie jar, and for the desktop parts GTK, Cairo, Pango, WebKitGTK;
  # Xvfb and fonts for the tests that draw, dbus-daemon for the tests' private session
  # bus; python3 and openssl as reference tools.
  libglib2.0-dev libgdk-pixbuf-2.0-dev libx11-dev libxss-dev libxtst-dev libsoup-3.0-dev
  libgtk-3-dev libcairo2-dev libpango1.0-dev libwebkit2gtk-4.1-dev
  xvfb dbus-daemon fonts-dejavu-core fonts-droid-fallback python3 openssl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq "${missing[@]}"
  # The packages start a system nginx and vsftpd; the tests start their own.
  if [[ " ${missing[*]} " == *" nginx-light "* ]]; then
    $SUDO service nginx stop >/dev/null 2>&1 || true
  fi
  if [[ " ${missing[*]} " == *" vsftpd "* ]]; then
    $SUDO service vsftpd stop >/dev/null 2>&1 || true
  fi
fi
