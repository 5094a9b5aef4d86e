#!/usr/bin/env bash
# Builds the Debian package from the existing build tree (no second build), unpacks it
# into a temporary root and checks it: the files it holds, its Depends field against the
# libraries the packaged program loads (ldd), that the unpacked program runs and finds its
# language file, and that lintian reports no error.
#
#   deb_test.sh BUILD_DIR SOURCE_DIR
# Exit code 77 (skipped) when the Debian tools are missing.
set -euo pipefail
build=$1 src=$2
CPACK=${CPACK:-cpack}
for tool in "$CPACK" dpkg-deb dpkg-shlibdeps dpkg-query file ldd objdump; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "skipped: $tool is not installed"
        exit 77
    }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# CPack first brings the build up to date (its "preinstall" step); on a built tree that is a check only.
"$CPACK" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" \
    >"$tmp/cpack.log" 2>&1 || {
    cat "$tmp/cpack.log"
    fail "cpack failed"
}
debs=("$tmp"/pkg/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb")"

root=$tmp/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' | sort >"$tmp/contents"
for f in usr/bin/tarnwick usr/share/tarnwick/English.lng usr/share/man/man1/tarnwick.1.gz \
    usr/share/doc/tarnwick/copyright usr/share/doc/tarnwick/changelog.Debian.gz; do
    grep -qx "$f" "$tmp/contents" || fail "the package lacks $f"
done
dpkg-deb -c "$deb" | awk '$2 != "root/root" {print; bad=1} END {exit bad}' || fail "files not owned by root"
cmp "$src/data/English.lng" "$root/usr/share/tarnwick/English.lng" || fail "language file differs"
zcat "$root/usr/share/man/man1/tarnwick.1.gz" | cmp - "$src/docs/tarnwick.1" || fail "man page differs"

# Depends against ldd: every library the program loads comes from a package named in Depends
# or from one that such a package depends on (libz comes with libpng16-16 when the program
# does not call zlib itself), and every package named in Depends provides one of them.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//; s/[[:space:]]//g; /^$/d' | sort -u >"$tmp/depends"
exe=$root/usr/bin/tarnwick
ldd "$exe" >"$tmp/ldd" || fail "ldd failed"
! grep -q 'not found' "$tmp/ldd" || fail "unresolved libraries: $(grep 'not found' "$tmp/ldd")"
owner() { # the package that installed a library, trying the path as given and merged-/usr forms
    local p
    for p in "$1" "$(realpath "$1")" "${1#/usr}" "/usr${1}"; do
        dpkg-query -S "$p" 2>/dev/null | head -n 1 | sed 's/:.*//; s/, .*//' && return 0
    done
    return 1
}
: >"$tmp/ldd-packages"
while read -r lib; do
    pkg=$(owner "$lib") || fail "no package owns $lib"
    [ -n "$pkg" ] || fail "no package owns $lib"
    echo "$lib -> $pkg"
    echo "$pkg" >>"$tmp/ldd-packages"
done < <(awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}' "$tmp/ldd")
sort -u -o "$tmp/ldd-packages" "$tmp/ldd-packages"
# The packages that Depends brings in, following the installed packages' own Depends.
cp "$tmp/depends" "$tmp/closure"
while :; do
    while read -r pkg; do
        dpkg-query -W -f='${Depends},${Pre-Depends}\n' "$pkg" 2>/dev/null || true
    done <"$tmp/closure" | tr ',|' '\n\n' | sed 's/(.*//; s/:any//; s/[[:space:]]//g; /^$/d' |
        cat - "$tmp/closure" | sort -u >"$tmp/closure.new"
    cmp -s "$tmp/closure" "$tmp/closure.new" && break
    mv "$tmp/closure.new" "$tmp/closure"
done
missing=$(comm -23 "$tmp/ldd-packages" "$tmp/closure")
extra=$(comm -13 "$tmp/ldd-packages" "$tmp/depends")
[ -z "$missing" ] || fail "Depends does not bring in the packages of loaded libraries: $missing"
[ -z "$extra" ] || fail "Depends names packages the program does not load: $extra"
# The libraries the program links directly are named in Depends themselves.
for lib in libjpeg62-turbo libpng16-16; do
    grep -qx "$lib" "$tmp/depends" || fail "Depends lacks $lib"
done
for needed in $(objdump -p "$exe" | awk '$1 == "NEEDED" {print $2}'); do
    path=$(awk -v n="$needed" '$1 == n && $2 == "=>" {print $3}' "$tmp/ldd")
    [ -n "$path" ] || continue
    pkg=$(owner "$path")
    grep -qx "$pkg" "$tmp/depends" || fail "Depends lacks $pkg, which provides $needed that the program links"
done

# The unpacked program converts the sample and reads its packaged language file.
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_CONFIG_DIRS=$tmp/etc-xdg
mkdir -p "$HOME"
rc=0
"$exe" "$src/samples/sample.jpg" "-O$tmp/out.png" -P3 -W80 -H60 >"$tmp/run.out" || rc=$?
cat "$tmp/run.out"
[ $rc -eq 0 ] || fail "the packaged program ended with exit code $rc"
[ "$(head -c 8 "$tmp/out.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "no PNG written"
grep -q $'^\\[Success\\] Fit image to selected size.W\\*H 80\\*60\r$' "$tmp/run.out" || fail "unexpected output"
if command -v strace >/dev/null 2>&1 && strace -o /dev/null true 2>/dev/null; then
    strace -f -e trace=open,openat -o "$tmp/trace" "$exe" >/dev/null || true
    grep -F "\"$root/usr/share/tarnwick/English.lng\"" "$tmp/trace" | grep -qv ' = -1 ' ||
        fail "the packaged program did not open its language file"
fi

# lintian: no error (its warnings are printed for the record).
if command -v lintian >/dev/null 2>&1; then
    rc=0
    lintian --fail-on error --tag-display-limit 0 "$deb" >"$tmp/lintian.out" 2>&1 || rc=$?
    cat "$tmp/lintian.out"
    [ $rc -eq 0 ] && ! grep -q '^E: ' "$tmp/lintian.out" || fail "lintian reports errors (status $rc)"
else
    echo "note: lintian not installed; not run"
fi
echo "package test passed"
