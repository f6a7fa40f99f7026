#!/usr/bin/env bash
# check_install.sh BUILD_DIR SOURCE_DIR VERSION
# Installs the build into a temporary DESTDIR with prefix /usr and checks what a user and the
# desktop see; then uninstalls and checks nothing is left; then packs the .deb and checks
# its control data and binaries: the program's package and the developer runner's.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
version=$3
work=$(mktemp -d)
headless_pid=""
cleanup() {
  if [[ -n "$headless_pid" ]]; then kill "$headless_pid" 2>/dev/null || true; wait "$headless_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

# The tools of the package step, from the test set of scripts/install-deps. A missing one
# fails the check by name: a skipped package step would look like a passed one.
missing=()
for tool in cpack dpkg-shlibdeps dpkg-deb file readelf; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
((${#missing[@]} == 0)) || fail "missing tools: ${missing[*]} (run scripts/install-deps test, which installs them)"

root="$work/root"
manifest_backup=""
if [[ -f "$build/install_manifest.txt" ]]; then
  manifest_backup="$work/install_manifest.before"
  cp "$build/install_manifest.txt" "$manifest_backup"
fi
restore_manifest() {
  if [[ -n "$manifest_backup" ]]; then cp "$manifest_backup" "$build/install_manifest.txt"; else rm -f "$build/install_manifest.txt"; fi
}

step "staged install into DESTDIR (prefix /usr)"
DESTDIR="$root" cmake --install "$build" --prefix /usr >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
cp "$build/install_manifest.txt" "$work/manifest"
restore_manifest

for path in usr/bin/nolu usr/lib/nolu/nolu-dev usr/share/applications/nolu.desktop \
  usr/share/metainfo/com.nolu.Nolu.metainfo.xml usr/share/man/man1/nolu.1.gz \
  usr/share/icons/hicolor/32x32/apps/nolu.png usr/share/icons/hicolor/48x48/apps/nolu.png \
  usr/share/icons/hicolor/128x128/apps/nolu.png usr/share/icons/hicolor/scalable/apps/nolu.svg \
  usr/share/icons/hicolor/256x256/apps/nolu.png usr/share/icons/hicolor/512x512/apps/nolu.png \
  usr/share/nolu/resources/fonts/NotoSansSC-Regular.otf usr/share/nolu/resources/fonts/OFL-1.1.txt \
  usr/share/doc/nolu/copyright usr/share/doc/nolu/LICENSE; do
  [[ -e "$root/$path" ]] || fail "missing /$path"
done
grep -q "^License: GPL-3.0-or-later" "$root/usr/share/doc/nolu/copyright" || fail "copyright names no GPL-3.0-or-later"
grep -q "^License: OFL-1.1" "$root/usr/share/doc/nolu/copyright" || fail "copyright names no OFL-1.1"
grep -q "<project_license>GPL-3.0-or-later</project_license>" "$root/usr/share/metainfo/com.nolu.Nolu.metainfo.xml" || fail "metainfo licence"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/com.nolu.Nolu.metainfo.xml" || fail "metainfo release is not $version"
manual=$(zcat "$root/usr/share/man/man1/nolu.1.gz")
grep -q "^\.TH NOLU 1" <<<"$manual" || fail "manual page"
for section in "EXIT STATUS" "SEE ALSO"; do
  grep -q "^\.SH $section" <<<"$manual" || fail "the manual page has no $section"
done
# The metainfo's release and the changelog's entry carry one date (the commit's, or SOURCE_DATE_EPOCH).
release_date=$(sed -n "s/.*<release version=\"$version\" date=\"\([0-9-]*\)\".*/\1/p" "$root/usr/share/metainfo/com.nolu.Nolu.metainfo.xml")
changelog_date=$(zcat "$root/usr/share/doc/nolu/changelog.gz" | sed -n 's/^ -- .*  \(.*\)$/\1/p' | head -1)
[[ -n "$release_date" && "$(date -u -d "$changelog_date" +%F)" == "$release_date" ]] ||
  fail "the metainfo's release date ($release_date) is not the changelog's ($changelog_date)"
help=$("$root/usr/bin/nolu" --help) || fail "nolu --help"
grep -qF "\`$root/usr/lib/nolu/nolu-dev\`." <<<"$help" || fail "nolu --help does not name the installed developer runner"
[[ "$(readlink "$root/usr/share/doc/nolu-dev")" == nolu ]] || fail "/usr/share/doc/nolu-dev is not a link to nolu"

# The program's package alone has no developer runner: the texts that point to it say which
# package brings it.
step "without the developer runner, --help and the no-display message name the nolu-dev package"
mv "$root/usr/lib/nolu/nolu-dev" "$work/nolu-dev.aside"
help=$("$root/usr/bin/nolu" --help) || fail "nolu --help without the runner"
grep -qF "\`$root/usr/lib/nolu/nolu-dev\`, which the nolu-dev package installs." <<<"$help" ||
  fail "nolu --help does not name the runner's package: $help"
status=0
out=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/no-display" XDG_RUNTIME_DIR= "$root/usr/bin/nolu" 2>&1) || status=$?
[[ $status -ne 0 ]] || fail "the window started without a display"
grep -qF "or use \`$root/usr/lib/nolu/nolu-dev\`, which the nolu-dev package installs)" <<<"$out" ||
  fail "the no-display message does not name the runner's package: $out"
mv "$work/nolu-dev.aside" "$root/usr/lib/nolu/nolu-dev"

step "desktop-file-validate and appstreamcli validate --no-net"
desktop-file-validate "$root/usr/share/applications/nolu.desktop" || fail "desktop entry does not validate"
grep -q "^Exec=nolu %u$" "$root/usr/share/applications/nolu.desktop" || fail "Exec"
grep -q "^Name\[zh_CN\]=" "$root/usr/share/applications/nolu.desktop" || fail "Name[zh_CN]"
grep -q "^Comment\[zh_CN\]=" "$root/usr/share/applications/nolu.desktop" || fail "Comment[zh_CN]"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.nolu.Nolu.metainfo.xml" || fail "metainfo does not validate"

step "the installed program answers --version and --help without a display"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/nolu" --version) || fail "--version exit status"
[[ "$out" == "nolu $version" ]] || fail "--version printed '$out'"
env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/nolu" --help | grep -q "^Usage: nolu" || fail "--help"
out=$("$root/usr/lib/nolu/nolu-dev" --version) || fail "nolu-dev --version exit status"
[[ "$out" == "nolu-dev $version" ]] || fail "nolu-dev --version printed '$out'"
readelf -d "$root/usr/bin/nolu" | grep -E "R(UN)?PATH" | grep -F "$build" && fail "RUNPATH into the build tree"

step "the installed program refuses --automation (WebKit's automation listens on TCP)"
status=0
refusal=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/nolu" --automation 2>&1 >/dev/null) || status=$?
[[ $status -eq 2 ]] || fail "--automation exit status $status"
[[ "$refusal" == "nolu: --automation is accepted only by development builds"* ]] || fail "--automation printed '$refusal'"

# A desktop session of our own: only the staged install's data folders, a fresh home.
home="$work/home"
mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$work/run"
chmod 700 "$work/run"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
export XDG_RUNTIME_DIR="$work/run" XDG_DATA_DIRS="$root/usr/share" XDG_CONFIG_DIRS="$work/no-config"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION GNOME_DESKTOP_SESSION_ID KDE_FULL_SESSION DISPLAY WAYLAND_DISPLAY
export PATH="$root/usr/bin:$PATH"
# dpkg's trigger does this for a real install; here the staged folder is ours to update.
if command -v update-desktop-database >/dev/null; then update-desktop-database "$root/usr/share/applications"; fi

step "gio mime x-scheme-handler/nolu names the installed entry"
gio mime x-scheme-handler/nolu >"$work/gio.out" 2>&1 || true
cat "$work/gio.out"
grep -q "nolu.desktop" "$work/gio.out" || fail "gio names no handler for nolu://"

step "xdg-open of a nolu:// link reaches the running instance"
"$root/usr/bin/nolu" --headless >"$work/headless.out" 2>"$work/headless.err" &
headless_pid=$!
log="$home/.local/share/com.nolu/logs/nolu.log"
for _ in $(seq 1 200); do
  grep -q "App setup completed" "$log" 2>/dev/null && break
  sleep 0.1
done
grep -q "App setup completed" "$log" || { cat "$work/headless.err"; fail "the installed program did not start"; }
grep -q "FFmpeg libraries in use: libavformat" "$log" || fail "no line names the FFmpeg in use"
link='nolu://auth/callback?code=c&state=s'
# xdg-open hands scheme links to their handler only in a graphical session; the display
# named here is never opened: the launch it starts forwards the link and ends before that.
DISPLAY=:4711 xdg-open "$link" || fail "xdg-open failed"
for _ in $(seq 1 100); do
  grep -qF "\"$link\"" "$work/headless.out" && break
  sleep 0.1
done
grep -qF '"event":"single-instance"' "$work/headless.out" || { cat "$work/headless.out"; fail "no single-instance event"; }
grep -qF "\"$link\"" "$work/headless.out" || { cat "$work/headless.out"; fail "the link did not arrive"; }
kill "$headless_pid"
wait "$headless_pid" || true
headless_pid=""

if command -v xvfb-run >/dev/null && command -v WebKitWebDriver >/dev/null; then
  # Only a development build may be driven through WebDriver: the window is the program
  # built so, and the launch xdg-open starts is the installed one, which forwards the link.
  step "a window under Xvfb sees a link the installed program forwards from xdg-open"
  # The window needs the system's data as well (GSettings schemas, icons), after ours.
  env_json=$(python3 -c 'import json, os; e = {k: os.environ[k] for k in ("PATH", "XDG_CONFIG_DIRS")}; e["XDG_DATA_DIRS"] = os.environ["XDG_DATA_DIRS"] + ":/usr/local/share:/usr/share"; print(json.dumps(e))')
  xvfb-run -a -s "-screen 0 1280x800x24" bash "$source_dir/scripts/with-node" node \
    "$source_dir/tests/install/deep_link_window.mjs" --binary "$build/bin/nolu-window-development" --env-json "$env_json" \
    || fail "the window did not see the forwarded link"
fi

step "uninstall removes every installed file"
DESTDIR="$root" cmake -DNOLU_MANIFEST="$work/manifest" -P "$source_dir/cmake/Uninstall.cmake" >"$work/uninstall.log"
while read -r file; do
  [[ -e "$root$file" || -L "$root$file" ]] && fail "left after uninstall: $file"
done <"$work/manifest"
[[ -e "$root/usr/share/nolu" ]] && fail "left after uninstall: /usr/share/nolu: $(find "$root/usr/share/nolu")"
[[ -e "$root/usr/share/doc/nolu" ]] && fail "left after uninstall: /usr/share/doc/nolu"
rm -f "$root/usr/share/applications/mimeinfo.cache"
left=$(find "$root" -type f)
[[ -z "$left" ]] || fail "files left after uninstall: $left"

step "the Debian packages: nolu, nolu-dev beside it, a -dbgsym package for each"
cpack -G DEB -B "$work/pkg" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/pkg/nolu_"$version"_*.deb)
dev_deb=$(ls "$work"/pkg/nolu-dev_"$version"_*.deb) || fail "no nolu-dev package"
for name in nolu nolu-dev; do
  ls "$work"/pkg/"$name"-dbgsym_"$version"_*.*deb >/dev/null || fail "no debug symbols package for $name"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for dep in ffmpeg gstreamer1.0-libav gstreamer1.0-plugins-good gstreamer1.0-plugins-bad libc6 libgtk-3-0 libwebkit2gtk-4.1-0; do
  [[ ",$depends," =~ [,\ ]$dep[\ ,\(] ]] || fail "Depends lacks $dep"
done
# The package carries its own subset of the CJK face: the collection is only recommended.
[[ ",$depends," =~ [,\ ]fonts-noto-cjk[\ ,\(] ]] && fail "Depends names fonts-noto-cjk"
[[ "$(dpkg-deb -f "$deb" Recommends)" == *fonts-noto-cjk* ]] || fail "Recommends lacks fonts-noto-cjk"
dpkg-deb -x "$deb" "$work/deb"
file -L "$work/deb/usr/bin/nolu" | grep -q ", stripped" || fail "nolu is not stripped"
readelf -d "$work/deb/usr/bin/nolu" | grep -E "R(UN)?PATH" | grep -F "$build" && fail "RUNPATH into the build tree in the package"
[[ -f "$work/deb/usr/share/doc/nolu/copyright" ]] || fail "package lacks its copyright file"
[[ -f "$work/deb/usr/share/applications/nolu.desktop" ]] || fail "package lacks the desktop entry"
[[ -f "$work/deb/usr/share/nolu/resources/fonts/NotoSansSC-Regular.otf" ]] || fail "package lacks the watermark's font"
[[ -e "$work/deb/usr/lib/nolu/nolu-dev" ]] && fail "the program's package carries the developer runner"
[[ -e "$work/deb/usr/share/doc/nolu-dev" ]] && fail "the program's package carries the developer package's doc link"

dev_depends=$(dpkg-deb -f "$dev_deb" Depends)
echo "nolu-dev Depends: $dev_depends"
[[ ",$dev_depends," == *[,\ ]"nolu (= $version)"[,\ ]* ]] || fail "nolu-dev does not depend on nolu (= $version)"
[[ -z "$(dpkg-deb -f "$dev_deb" Recommends)" ]] || fail "nolu-dev recommends what nolu recommends already"
dpkg-deb -x "$dev_deb" "$work/dev"
file -L "$work/dev/usr/lib/nolu/nolu-dev" | grep -q ", stripped" || fail "nolu-dev is not stripped"
[[ "$(readlink "$work/dev/usr/share/doc/nolu-dev")" == nolu ]] || fail "nolu-dev's documents are not a link to nolu's"
left=$(cd "$work/dev" && find . ! -type d | LC_ALL=C sort | tr '\n' ' ')
[[ "$left" == "./usr/lib/nolu/nolu-dev ./usr/share/doc/nolu-dev " ]] || fail "nolu-dev holds more than the runner: $left"
echo "install checks passed"
