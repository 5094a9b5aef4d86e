#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed program from there:
# the files land where they should, the program finds its language file in the installed
# data folder, its output is byte for byte that of the build tree's program and stays so
# without the language file, and the man page formats without a warning.
#
#   install_test.sh BUILD_DIR BUILT_PROGRAM SOURCE_DIR
set -euo pipefail
build=$1 built=$2 src=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

prefix=$tmp/prefix
"${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >"$tmp/install.log"
for f in bin/tarnwick share/tarnwick/English.lng share/man/man1/tarnwick.1; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
done
[ -x "$prefix/bin/tarnwick" ] || fail "bin/tarnwick is not executable"
cmp "$src/data/English.lng" "$prefix/share/tarnwick/English.lng" || fail "language file differs"
cmp "$src/docs/tarnwick.1" "$prefix/share/man/man1/tarnwick.1" || fail "man page differs"

# No user settings, no saved writer options: only the program and its files count.
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_CONFIG_DIRS=$tmp/etc-xdg
mkdir -p "$HOME"
installed=$prefix/bin/tarnwick
lang=$prefix/share/tarnwick/English.lng

# runs NAME PROGRAM ARGS...: stdout to $tmp/NAME.out, exit code to $tmp/NAME.rc, the
# image written (always named out.*) to $tmp/NAME.img. The program's own path in the
# "Command: " line is replaced, so that two programs compare.
shopt -s nullglob
runs() {
    local name=$1 prog=$2
    shift 2
    local rc=0
    (cd "$tmp/work" && "$prog" "$@") >"$tmp/$name.raw" || rc=$?
    sed "s|$prog|tarnwick|" "$tmp/$name.raw" >"$tmp/$name.out"
    echo "$rc" >"$tmp/$name.rc"
    for f in "$tmp"/work/out.* "$tmp"/work/.out.*; do mv "$f" "$tmp/$name.img"; done
}
mkdir -p "$tmp/work"
cp "$src/samples/sample.jpg" "$tmp/work/in.jpg"
cases=(
    "usage"
    "convert in.jpg -O./out.png -P3 -W160 -H120 -F3"
    "turn in.jpg -O./out.bmp -D90 -P1 -W100"
    "missing nothere.jpg -O./out.png"
    "badmode in.jpg -O./out.png -P7"
    "broken broken.jpg -O./out.png"
)
printf '\xFF\xD8\xFF\xE0 this is no image' >"$tmp/work/broken.jpg"

for c in "${cases[@]}"; do
    read -r -a words <<<"$c"
    name=${words[0]}
    args=("${words[@]:1}")
    runs "$name.built" "$built" "${args[@]}"
    runs "$name.installed" "$installed" "${args[@]}"
    mv "$lang" "$tmp/English.lng.away"
    runs "$name.nolang" "$installed" "${args[@]}"
    mv "$tmp/English.lng.away" "$lang"
    for other in installed nolang; do
        cmp "$tmp/$name.built.out" "$tmp/$name.$other.out" || fail "$name: output of the $other program differs"
        cmp "$tmp/$name.built.rc" "$tmp/$name.$other.rc" || fail "$name: exit code of the $other program differs"
        if [ -f "$tmp/$name.built.img" ]; then
            cmp "$tmp/$name.built.img" "$tmp/$name.$other.img" || fail "$name: image of the $other program differs"
        else
            [ ! -f "$tmp/$name.$other.img" ] || fail "$name: the $other program wrote an image"
        fi
    done
done
# The runs did what their names say.
[ "$(cat "$tmp/usage.installed.rc")" = 1 ] || fail "usage: exit code"
[ "$(cat "$tmp/convert.installed.rc")" = 0 ] || fail "convert: exit code"
[ -f "$tmp/convert.installed.img" ] || fail "convert: no image"
[ "$(cat "$tmp/missing.installed.rc")" = 3 ] || fail "missing: exit code"
[ "$(cat "$tmp/broken.installed.rc")" = 99 ] || fail "broken: exit code"

# The installed program opens the installed language file (it is not beside the executable).
if command -v strace >/dev/null 2>&1 && strace -o /dev/null true 2>/dev/null; then
    strace -f -e trace=open,openat -o "$tmp/trace" "$installed" >/dev/null || true
    grep -F "\"$lang\"" "$tmp/trace" | grep -qv ' = -1 ' || {
        grep -F English "$tmp/trace" || true
        fail "the installed program did not open $lang"
    }
    # A language file beside the executable comes first.
    printf '[Strings]\n1=x\n' >"$prefix/bin/English.lng"
    strace -f -e trace=open,openat -o "$tmp/trace2" "$installed" >/dev/null || true
    rm "$prefix/bin/English.lng"
    grep -F "\"$prefix/bin/English.lng\"" "$tmp/trace2" | grep -qv ' = -1 ' ||
        fail "the program did not prefer the language file beside it"
    ! grep -qF "\"$lang\"" "$tmp/trace2" || fail "the program also read the installed language file"
else
    echo "note: strace not usable here; the language file lookup is checked by the unit tests only"
fi

# The man page formats without a warning.
if command -v groff >/dev/null 2>&1; then
    groff -ww -man -z "$prefix/share/man/man1/tarnwick.1" 2>"$tmp/groff.err" || fail "groff failed"
    if [ -s "$tmp/groff.err" ]; then
        cat "$tmp/groff.err"
        fail "groff warns about the man page"
    fi
    # The text a reader sees names every option and exit code.
    MANWIDTH=80 groff -man -Tutf8 -P-c "$prefix/share/man/man1/tarnwick.1" 2>/dev/null |
        sed 's/\x1b\[[0-9;]*m//g; s/.\x08//g' >"$tmp/man.txt"
    for word in -O -P -W -H -F -D -R -V TARNWICK_MAX_PIXELS TARNWICK_MAX_SIDE UserParams English.lng \
        "900×600" "1422×800"; do
        grep -qF -- "$word" "$tmp/man.txt" || fail "the man page does not mention $word"
    done
    for code in 0 1 2 3 5 6 16 17 99; do
        grep -qE "^ +$code\$|^ +$code +[A-Z]" "$tmp/man.txt" || fail "the man page does not list exit code $code"
    done
else
    echo "note: groff not installed; the man page was not formatted"
fi
echo "install test passed"
