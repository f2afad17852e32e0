#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need and
# that this machine lacks (through sudo when not root). Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ccache
  libssl-dev libcurl4-openssl-dev libqrencode-dev libpng-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcpp-httplib-dev nlohmann-json3-dev libboost-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format libclang-rt-14-dev
  clang-19 libc++-19-dev libc++abi-19-dev ninja-build
  libgnustep-gui-dev python3 python3-cryptography
  xvfb xauth xdotool x11-utils x11-xserver-utils imagemagick zbar-tools
  xclip
  ibus ibus-libpinyin ibus-gtk3 dconf-cli dbus-x11
  libavahi-client-dev avahi-daemon avahi-utils dbus iproute2 util-linux libglib2.0-bin
  libacl1-dev acl
  chromium
  desktop-file-utils appstream help2man
  fonts-noto-cjk ca-certificates curl
)
# Node.js for the page tests; a machine may already have it from elsewhere.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
