#!/usr/bin/env bash
# The batch recipes on 30 corpus files of mixed formats, valid and broken:
#  - scripts/batch.sh (GNU parallel on this machine): the job log's exit codes equal those of
#    single runs, the outputs equal theirs byte for byte, a failure leaves no output and no
#    temporary file, the summary counts and names the failures, and a resume runs exactly
#    the failed files again;
#  - the several-machines recipe of docs/batch.md (--sshloginfile, --transferfile, --return,
#    --cleanup), with an ssh stand-in that runs each "host" in its own folder on this machine.
#
#   batch_test.sh PROGRAM SOURCE_DIR
# Exit code 77 (skipped) without GNU parallel or without the corpus.
set -euo pipefail
prog=$1 src=$2
corpus=${TARNWICK_CORPUS:-$src/../shared/corpus}
[ -d "$corpus/files" ] || {
    echo "skipped: no corpus at $corpus"
    exit 77
}
command -v parallel >/dev/null 2>&1 || {
    echo "skipped: GNU parallel is not installed"
    exit 77
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
export LC_ALL=C
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_CONFIG_DIRS=$tmp/etc-xdg
mkdir -p "$HOME"
opts=(-P3 -W48 -H48 -F2)

# The files: per format the smallest valid and the smallest broken one, then the next
# smallest valid ones of the commonest formats, 30 in all; in/<format>/<name>.
formats=(bmp gif jpeg png tiff ico pcx tga pnm psd dicom jp2 wbmp)
pick() { # pick FORMAT EXPECT N: the N smallest such files not picked yet
    awk -F'\t' -v f="$1" -v e="$2" '$2 == f && $6 == e {print $1}' "$corpus/MANIFEST.tsv" |
        while read -r rel; do printf '%s\t%s\n' "$(stat -c %s "$corpus/$rel")" "$rel"; done |
        sort -n -k1,1 -k2 | cut -f2 | grep -vxF -f "$tmp/picked" | head -n "$3" >>"$tmp/picked" || true
}
printf '\n' >"$tmp/picked"
for f in "${formats[@]}"; do pick "$f" valid 1; done
for f in "${formats[@]}"; do pick "$f" broken 1; done
for f in bmp gif jpeg png; do pick "$f" valid 1; done
sed -i '/^$/d' "$tmp/picked"
[ "$(wc -l <"$tmp/picked")" -eq 30 ] || fail "expected 30 files, picked $(wc -l <"$tmp/picked")"
while read -r rel; do
    f=$(basename "$(dirname "$rel")")
    mkdir -p "$tmp/in/$f"
    cp "$corpus/$rel" "$tmp/in/$f/"
done <"$tmp/picked"

# Single runs: the expected exit code and image of each file.
declare -A expect reason
(cd "$tmp/in" && find . -type f -print0 | sort -z) >"$tmp/list"
mapfile -d '' -t names <"$tmp/list"
for name in "${names[@]}"; do
    out=$tmp/single/${name%.*}.png
    mkdir -p "$(dirname "$out")"
    rc=0
    (cd "$tmp/in" && "$prog" "$name" "-O$out" "${opts[@]}") >"$tmp/single.out" || rc=$?
    expect[$name]=$rc
    reason[$name]=$(tail -n 1 "$tmp/single.out" | tr -d '\r')
    if [ $rc -eq 0 ]; then [ -f "$out" ] || fail "$name: single run wrote no file"; fi
done
# A run must not leave anything in its input's folder (the batch lists that folder again).
(cd "$tmp/in" && find . -type f -print0 | sort -z) | cmp -s - "$tmp/list" || {
    (cd "$tmp/in" && find . -type f | sort) | diff <(tr '\0' '\n' <"$tmp/list") - || true
    fail "single runs changed the input folder"
}
ok=0 bad=0
for name in "${names[@]}"; do if [ "${expect[$name]}" -eq 0 ]; then ok=$((ok + 1)); else bad=$((bad + 1)); fi; done
echo "single runs: $ok converted, $bad failed"
[ $ok -ge 5 ] && [ $bad -ge 5 ] || fail "the sample should hold both successes and failures"

# check_tree JOBLOG OUT: exit codes per file, outputs equal to the single runs', nothing
# left by a failure. Each job is named by its own command line (the input is its first
# argument; the sample's names hold no blanks), so that a job log naming the wrong file fails.
check_tree() {
    local joblog=$1 out=$2 code name
    declare -A seen=()
    while read -r name code; do
        [ -n "${expect[$name]+set}" ] || fail "the job log names $name, which is not an input"
        seen[$name]=1
        [ "$code" = "${expect[$name]}" ] || {
            cat "$joblog"
            fail "$name: exit code $code in the job log, ${expect[$name]} alone"
        }
        if [ "$code" -eq 0 ]; then
            cmp -s "$tmp/single/${name%.*}.png" "$out/${name%.*}.png" || fail "$name: output differs from a single run"
        else
            [ ! -e "$out/${name%.*}.png" ] || fail "$name: a failed run left $out/${name%.*}.png"
        fi
    done < <(awk -F'\t' 'NR > 1 {split($9, cmd, " "); code[cmd[2]] = $8 != 0 ? 128 + $8 : $7}
                         END {for (n in code) print n, code[n]}' "$joblog")
    [ ${#seen[@]} -eq ${#names[@]} ] || fail "the job log covers ${#seen[@]} of ${#names[@]} files"
    local stray
    stray=$(find "$out" -name '*.tmp')
    [ -z "$stray" ] || fail "temporary files left: $stray"
}

# 1. scripts/batch.sh on this machine.
rc=0
bash "$src/scripts/batch.sh" -j 2 -p "$prog" "$tmp/in" "$tmp/out" png "${opts[@]}" >"$tmp/summary" || rc=$?
cat "$tmp/summary"
[ $rc -eq 1 ] || fail "batch.sh should end with 1 when files failed, ended with $rc"
check_tree "$tmp/out/batch.joblog" "$tmp/out"
grep -qx "converted: $ok" "$tmp/summary" || fail "summary: converted count"
grep -qx "failed: $bad" "$tmp/summary" || fail "summary: failed count"
for code in $(printf '%s\n' "${expect[@]}" | grep -vx 0 | sort -n | uniq); do
    n=$(printf '%s\n' "${expect[@]}" | grep -cx "$code")
    grep -qx "  exit $code: $n" "$tmp/summary" || fail "summary: exit $code count"
done
for name in "${names[@]}"; do
    if [ "${expect[$name]}" -ne 0 ]; then
        # Its name, exit code and reason: the last line the run printed.
        grep -qxF "  $name  (exit ${expect[$name]}) ${reason[$name]}" "$tmp/summary" ||
            fail "the summary does not name $name with its reason: ${reason[$name]}"
    fi
done

# 2. Resume: only the failed files run again, and the summary stays the same.
lines=$(wc -l <"$tmp/out/batch.joblog")
rc=0
bash "$src/scripts/batch.sh" -r -j 2 -p "$prog" "$tmp/in" "$tmp/out" png "${opts[@]}" >"$tmp/summary2" || rc=$?
[ $rc -eq 1 ] || fail "resumed batch ended with $rc"
[ "$(wc -l <"$tmp/out/batch.joblog")" -eq $((lines + bad)) ] || fail "the resume did not run exactly the $bad failed files"
check_tree "$tmp/out/batch.joblog" "$tmp/out"
diff <(head -n -2 "$tmp/summary") <(head -n -2 "$tmp/summary2") || fail "the resume changed the summary"

# 3. A tree that converts wholly ends with 0; names that differ only in their extension are
#    refused before anything runs, unless -k keeps the extension in the output names.
mkdir -p "$tmp/good/sub"
for name in "${names[@]}"; do
    if [ "${expect[$name]}" -eq 0 ]; then
        cp "$tmp/in/$name" "$tmp/good/sub/"
        good=${good:-$name} # the first: a format found by content (WBMP is found by its extension)
    fi
done
rc=0
bash "$src/scripts/batch.sh" -p "$prog" "$tmp/good" "$tmp/good-out" bmp "${opts[@]}" >"$tmp/summary3" || rc=$?
[ $rc -eq 0 ] || fail "a batch without failures ended with $rc"
grep -qx "converted: $ok" "$tmp/summary3" && grep -qx "failed: 0" "$tmp/summary3" || fail "summary of a good batch"
base=$(basename "${good%.*}")
cp "$tmp/in/$good" "$tmp/good/sub/$base.other"
rc=0
bash "$src/scripts/batch.sh" -p "$prog" "$tmp/good" "$tmp/clash-out" bmp >/dev/null 2>"$tmp/clash.err" || rc=$?
[ $rc -eq 2 ] && grep -qxF "  ./sub/$base" "$tmp/clash.err" || fail "a clash of output names was not refused"
[ -z "$(find "$tmp/clash-out" -type f 2>/dev/null)" ] || fail "a refused batch converted files"
rc=0
bash "$src/scripts/batch.sh" -k -p "$prog" "$tmp/good" "$tmp/keep-out" bmp >/dev/null || rc=$?
[ $rc -eq 0 ] && [ -f "$tmp/keep-out/sub/$base.other.bmp" ] && [ -f "$tmp/keep-out/sub/$(basename "$good").bmp" ] ||
    fail "-k did not keep the input extensions"

# 4. Several machines, as docs/batch.md shows it; each "host" is a folder on this machine.
if command -v rsync >/dev/null 2>&1; then
    cat >"$tmp/fakessh" <<'EOF'
#!/usr/bin/env bash
# Stands in for ssh: runs the command here, with $FAKE_REMOTES/<host> as the home folder.
while [ $# -gt 0 ]; do
    case $1 in
        -o | -p | -l | -i | -S | -e) shift 2 ;;
        -*) shift ;;
        *) break ;;
    esac
done
host=$1
shift
[ "${1:-}" = "--" ] && shift
# A login through ssh sets HOME and SHELL; GNU parallel's remote worker runs each job
# in $SHELL and reports exit 0 without running anything when it is empty.
export HOME=$FAKE_REMOTES/$host SHELL=/bin/bash
mkdir -p "$HOME"
cd "$HOME"
exec bash -c "$*"
EOF
    chmod +x "$tmp/fakessh"
    export FAKE_REMOTES=$tmp/remotes
    printf '1/host-a\n1/host-b\n' >"$tmp/hosts"
    mkdir -p "$tmp/multi"
    (
        cd "$tmp/in"
        find . -type f -printf '%P\0' | sort -z |
            parallel -0 --ssh "$tmp/fakessh" --sshloginfile ../hosts --workdir ... \
                --transferfile {} --return ../multi/./{.}.png --cleanup \
                --joblog ../multi.joblog --tag \
                "$prog ./{} -O./{.}.png ${opts[*]} || { s=\$?; rm -f ./{}; exit \$s; }" \
                >../multi.messages 2>&1
    ) || true
    check_tree "$tmp/multi.joblog" "$tmp/multi"
    [ "$(awk -F'\t' 'NR > 1 {print $2}' "$tmp/multi.joblog" | sort -u | tr '\n' ' ')" = "host-a host-b " ] ||
        fail "the jobs did not go to both hosts"
    left=$(find "$tmp/remotes" -type f)
    [ -z "$left" ] || fail "--cleanup left files on the hosts: $left"
else
    echo "note: rsync not installed; the several-machines recipe was not run"
fi
echo "batch test passed"
