#!/usr/bin/env bash
# Builds the Debian package from this build and checks it the way a
# distribution would: lintian, the desktop entry, the AppStream data, the
# man page, and what the package holds.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/murovia-downloader_*_*.deb)
echo "package: $(basename "$deb")"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/murovia-downloader \
            ./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/murovia-downloader/murovia-window.so \
            ./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/murovia-downloader/murovia-picture.so \
            ./usr/share/applications/org.murovia.downloader.desktop \
            ./usr/share/metainfo/org.murovia.downloader.metainfo.xml \
            ./usr/share/man/man1/murovia-downloader.1.gz \
            ./usr/share/doc/murovia-downloader/copyright \
            ./usr/share/icons/hicolor/scalable/apps/murovia-downloader.svg \
            ./usr/lib/systemd/user/murovia-downloader.service \
            ./usr/lib/systemd/user/murovia-downloader.timer \
            ./usr/share/bash-completion/completions/murovia-downloader \
            ./usr/share/zsh/vendor-completions/_murovia-downloader \
            ./usr/share/fish/vendor_completions.d/murovia-downloader.fish; do
    grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
for size in 16 32 48 64 128 256; do
    grep -qxF "./usr/share/icons/hicolor/${size}x${size}/apps/murovia-downloader.png" <<<"$contents" \
        || fail "the package lacks the ${size} px icon"
done
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 libgumbo1 libcurl4 fonts-wine; do
    grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
grep -q ca-certificates <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "Recommends lacks ca-certificates"
suggests=$(dpkg-deb -f "$deb" Suggests)
for suggested in feh xwallpaper libglib2.0-bin xfconf qt6-wayland; do
    grep -q "$suggested" <<<"$suggests" || fail "Suggests lacks $suggested: $suggests"
done

# As a Debian reviewer runs it: every tag counts, the pedantic ones and the
# informational ones too. As root it says so, on a line of its own.
lintian -I --pedantic --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
if grep -q '^[EWIPX]: ' "$work/lintian.log"; then
    fail "lintian"
    grep '^[EWIPX]: ' "$work/lintian.log"
fi

out=$(desktop-file-validate "$source/src/app/org.murovia.downloader.desktop" 2>&1) || fail "desktop-file-validate"
[ -z "$out" ] || fail "desktop-file-validate: $out"

appstreamcli validate --no-net --pedantic "$source/src/app/org.murovia.downloader.metainfo.xml" >"$work/appstream.log" 2>&1 \
    || { fail "appstreamcli validate"; cat "$work/appstream.log"; }

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$source/src/app/murovia-downloader.1" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man page warnings: $warnings"
# Every option the program has is in the man page.
for option in $("$build/src/app/murovia-downloader" --help | grep -o -- '--[a-z-]*' | sort -u); do
    grep -q -- "$(sed 's/-/\\\\-/g' <<<"$option")" "$source/src/app/murovia-downloader.1" || fail "the man page lacks $option"
done

exit $failed
