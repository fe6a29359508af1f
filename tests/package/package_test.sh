#!/usr/bin/env bash
# package_test.sh CPACK BUILD_DIR VERSION
# Makes the .deb from the build tree into a temporary folder, then checks that
# the files sit where the desktop looks for them, that dpkg-shlibdeps filled
# Depends, that the launcher and the AppStream entry agree with what is
# installed, and that lintian finds no error. Exit 77 (skipped) without the
# Debian tools.
set -euo pipefail
cpack=$1 build=$2 version=$3

for tool in dpkg dpkg-deb dpkg-shlibdeps lintian appstreamcli; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
deb=$tmp/out/torpedo_${version}_$(dpkg --print-architecture).deb
if [ ! -f "$deb" ]; then
  ls "$tmp/out"
  echo "FAIL: no $(basename "$deb")"
  exit 1
fi

# Paths as dpkg-deb -c lists them, without the leading "./".
dpkg-deb -c "$deb" | awk '{print substr($6, 3)}' >"$tmp/contents"
for path in \
  usr/bin/torpedo usr/bin/torpedo-cli usr/bin/torpedo-sim \
  usr/share/applications/torpedo.desktop \
  usr/share/icons/hicolor/scalable/apps/torpedo.svg \
  usr/share/metainfo/io.github.torpedo.Torpedo.metainfo.xml \
  usr/share/man/man1/torpedo.1.gz usr/share/man/man1/torpedo-cli.1.gz usr/share/man/man1/torpedo-sim.1.gz \
  usr/share/doc/torpedo/copyright usr/share/doc/torpedo/changelog.gz \
  usr/lib/systemd/user/torpedo-due.service usr/lib/systemd/user/torpedo-due.timer; do
  grep -qxF "$path" "$tmp/contents" || fail "the package lacks /$path"
done
# Anything outside /usr would land where no package should write.
if grep -v '^usr/' "$tmp/contents" | grep -v '^$' >"$tmp/stray"; then
  fail "files outside /usr: $(tr '\n' ' ' <"$tmp/stray")"
fi

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ $depends == *"libc6 ("* ]] || fail "Depends lacks libc6: dpkg-shlibdeps did not run"
[[ $depends =~ libqt6(core|gui|widgets)6 ]] || fail "Depends lacks a Qt 6 library"

# The launcher's program, its actions' program and its icon are all in the package.
dpkg-deb -x "$deb" "$tmp/root"
desktop=$tmp/root/usr/share/applications/torpedo.desktop
while IFS= read -r exec; do
  program=${exec#Exec=}
  program=${program%% *}
  [ -x "$tmp/root/usr/bin/$program" ] || fail "the launcher runs $program, which the package lacks"
done < <(grep '^Exec=' "$desktop")
[ "$(grep -c '^Exec=' "$desktop")" -ge 3 ] || fail "the launcher lacks its two actions"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$tmp/root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the launcher's icon $icon is not in the package"
# The stripped programs still start, with nothing from the build tree.
"$tmp/root/usr/bin/torpedo" --version | grep -qx "torpedo $version" || fail "the packaged torpedo --version"
"$tmp/root/usr/bin/torpedo-cli" --version | grep -qx "torpedo-cli $version" || fail "the packaged torpedo-cli --version"
"$tmp/root/usr/bin/torpedo-sim" --help | grep -q '^Usage: torpedo-sim' || fail "the packaged torpedo-sim --help"
for page in "$tmp"/root/usr/share/man/man1/*.gz; do
  gzip -t "$page" || fail "$(basename "$page") is not gzip"
done

# Also finds a launchable that names no installed .desktop file.
if ! appstreamcli validate-tree --no-net "$tmp/root" >"$tmp/appstream.log" 2>&1; then
  cat "$tmp/appstream.log"
  fail "appstreamcli validate-tree"
fi

lintian --tag-display-limit 0 "$deb" >"$tmp/lintian.log" 2>&1 || true
cat "$tmp/lintian.log"
if grep -q '^E:' "$tmp/lintian.log"; then
  fail "lintian reports errors"
fi

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "ok: $(basename "$deb")"
