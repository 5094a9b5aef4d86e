#!/usr/bin/env bash
# Converts every file of the conformance corpus with two builds of the program and
# compares what they do: the exit code, the last line printed and the output's bytes, for
# each output format given (default: png bmp jpg gif).
#   scripts/compare_binaries.sh <old tarnwick> <new tarnwick> [extension...]
# Prints one line per file whose outcome differs and a count at the end; exits 1 when any
# differs. The corpus is ../shared/corpus, or $TARNWICK_CORPUS.
set -uo pipefail
old=$(realpath "${1:?old binary}")
new=$(realpath "${2:?new binary}")
shift 2
exts=("$@")
[ ${#exts[@]} -gt 0 ] || exts=(png bmp jpg gif)
corpus=$(realpath "${TARNWICK_CORPUS:-$(dirname "$0")/../../shared/corpus}")
[ -d "$corpus/files" ] || { echo "no corpus at $corpus" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one binary on one file; prints "exit|last line|sha256 of the output or -".
run() {
    local bin=$1 in=$2 out=$3
    rm -f "$out"
    local text rc
    text=$(cd "$work" && "$bin" "$in" "-O$out" 2>&1)
    rc=$?
    local last=${text##*$'\n'}
    last=${last//$'\r'/}
    local sum=-
    [ -f "$out" ] && sum=$(sha256sum <"$out" | cut -c1-16)
    echo "$rc|$last|$sum"
}

same=0
differ=0
for f in "$corpus"/files/*/*; do
    for e in "${exts[@]}"; do
        a=$(run "$old" "$f" "$work/old.$e")
        b=$(run "$new" "$f" "$work/new.$e")
        # The output's name appears in the last line; compare without it.
        a=${a//old.$e/OUT}
        b=${b//new.$e/OUT}
        if [ "$a" = "$b" ]; then
            same=$((same + 1))
        else
            differ=$((differ + 1))
            echo "${f#"$corpus"/files/} -> .$e"
            echo "    before: $a"
            echo "    after:  $b"
        fi
    done
done
echo "identical: $same, different: $differ"
[ $differ -eq 0 ]
