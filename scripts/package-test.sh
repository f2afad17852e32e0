#!/usr/bin/env bash
# Builds the Debian package from build/, installs it on this machine, tries the
# installed programs as a new user would, and removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

(cd build && cpack -G DEB >/dev/null)
deb=$(ls -t build/qwibit-keyboard_*.deb | head -n 1)
echo "package: $deb ($(du -h "$deb" | cut -f1))"
dpkg-deb --field "$deb" Package Version Section Depends Recommends
# The QR codes' and the LAN's libraries come in as the package's own
# dependencies; the daemon that finds phones is recommended.
for lib in libqrencode4 libpng16-16 libavahi-client3; do
  dpkg-deb --field "$deb" Depends | grep -q "$lib" || { echo "Depends lacks $lib" >&2; exit 1; }
done
dpkg-deb --field "$deb" Recommends | grep -qx "avahi-daemon" || { echo "Recommends lacks avahi-daemon" >&2; exit 1; }

if dpkg-query -W -f='${Status}' qwibit-keyboard 2>/dev/null | grep -q "install ok installed"; then
  echo "qwibit-keyboard is already installed here; not touching it" >&2
  exit 1
fi
remove() { DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq qwibit-keyboard >/dev/null; }
trap remove EXIT
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "./$deb" >/dev/null

for program in qwibit-keyboard qwibit-keygen qwibit-phone qwibit-send; do
  command -v "$program" >/dev/null
  "$program" --version
  test -f "/usr/share/man/man1/$program.1.gz"
done
# The summaries name the app in its own script, not as mojibake.
zcat /usr/share/man/man1/qwibit-keygen.1.gz | grep -q "signing key for Qwibit键盘"
desktop-file-validate /usr/share/applications/com.qwibit.keyboard.desktop
grep -qx "Exec=qwibit-keyboard --pair" /usr/share/applications/com.qwibit.keyboard.desktop
# The desktop starts the app over D-Bus, with the service file's command.
grep -qx "DBusActivatable=true" /usr/share/applications/com.qwibit.keyboard.desktop
service=/usr/share/dbus-1/services/com.qwibit.keyboard.service
grep -qx "Name=com.qwibit.keyboard" "$service"
grep -qx "Exec=/usr/bin/qwibit-keyboard --gapplication-service" "$service"
appstreamcli validate --no-net --pedantic /usr/share/metainfo/com.qwibit.keyboard.metainfo.xml >/dev/null \
  || appstreamcli validate --no-net /usr/share/metainfo/com.qwibit.keyboard.metainfo.xml
test -f /usr/share/icons/hicolor/scalable/apps/com.qwibit.keyboard.svg
test -d /usr/share/qwibit

python3 tests/package/installed_smoke.py --bin /usr/bin --shots build/screenshots/package
echo "package smoke test passed"
