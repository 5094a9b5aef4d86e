#!/usr/bin/env bash
# Converts every file of a folder tree with tarnwick, one run per file, on all cores, and
# prints a summary: files converted, failures by exit code, and the failed names with the
# reason each run gave.
#
#   bash scripts/batch.sh [-j JOBS] [-l LOGDIR] [-p PROGRAM] [-k] [-r] IN OUT EXT [OPTION...]
#
# IN     folder whose files (in every subfolder) are converted
# OUT    folder that receives the same tree, each name's extension replaced by EXT
#        (IN/a/b.jpg -> OUT/a/b.EXT); it is created when missing, and neither folder may
#        lie inside the other
# EXT    output extension: jpg bmp png jp2 gif ico tif tga pcx
# OPTION tarnwick options for every run (-P3 -W800 -H600 -F3 ...; at most 6)
# -j     jobs at once (default: one per core)
# -l     folder for the job log and the messages (default: OUT)
#          batch.joblog    GNU parallel's job log: one line per run with its exit code
#          batch.messages  every line each run printed, after its input name and a tab
# -p     the tarnwick program (default: $TARNWICK, else tarnwick from PATH)
# -k     keep the input's extension in the output name (b.jpg -> b.jpg.EXT), for trees
#        that hold files differing only in their extension
# -r     resume: run again only the files that failed or did not run in the job log
#
# Exit status: 0 when every file was converted, 1 when some failed, 2 when the batch could
# not start. Needs GNU parallel (Debian package "parallel").
set -euo pipefail

usage() {
    sed -n '/^#   bash/,/^# -r/p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}
die() {
    echo "batch.sh: $*" >&2
    exit 2
}

jobs="" logdir="" prog="${TARNWICK:-tarnwick}" keep=0 resume=0
while getopts ":j:l:p:kr" opt; do
    case $opt in
        j) jobs=$OPTARG ;;
        l) logdir=$OPTARG ;;
        p) prog=$OPTARG ;;
        k) keep=1 ;;
        r) resume=1 ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
[ $# -ge 3 ] || usage
in=$1 out=$2 ext=${3#.}
shift 3
opts=("$@")
[ ${#opts[@]} -le 6 ] || die "at most 6 tarnwick options (a run takes 8 arguments)"
case $ext in
    jpg | bmp | png | jp2 | gif | ico | tif | tga | pcx) ;;
    *) die "output extension must be one of jpg bmp png jp2 gif ico tif tga pcx" ;;
esac
command -v parallel >/dev/null 2>&1 || die "GNU parallel is not installed (Debian package: parallel)"
prog=$(command -v "$prog") || die "tarnwick program not found (use -p or TARNWICK)"
case $prog in */*) prog=$(realpath "$prog") ;; esac
[ -d "$in" ] || die "no input folder: $in"
in=$(realpath "$in")
out=$(realpath -m "$out")
case "$out/" in
    "$in/"*) die "the output folder must not lie inside the input folder" ;;
esac
case "$in/" in
    "$out/"*) die "the input folder must not lie inside the output folder" ;;
esac
mkdir -p "$out"
logdir=$(realpath -m "${logdir:-$out}")
mkdir -p "$logdir"
joblog=$logdir/batch.joblog
messages=$logdir/batch.messages

cd "$in"
# The same list in the same order on every run, so that -r finds each job by its number.
list=$(mktemp)
trap 'rm -f "$list"' EXIT
find . -type f -print0 | LC_ALL=C sort -z >"$list"

# Two inputs must not race for one output name.
if [ $keep -eq 0 ]; then
    clashes=$(tr '\0\n' '\n\0' <"$list" | sed 's/\.[^./]*$//' | LC_ALL=C sort | uniq -d | tr '\0' '\n')
    if [ -n "$clashes" ]; then
        echo "batch.sh: these names differ only in their extension and would share an output (use -k):" >&2
        printf '  %s\n' "$clashes" >&2
        exit 2
    fi
fi

# The output tree's folders; tarnwick writes only into existing ones.
find . -type d -print0 | (cd "$out" && xargs -0 mkdir -p --)

if [ $keep -eq 1 ]; then target="$out/{}.$ext"; else target="$out/{.}.$ext"; fi
args=(-0 --joblog "$joblog" --tag --group -q)
[ -n "$jobs" ] && args+=(-j "$jobs")
if [ $resume -eq 1 ]; then
    args+=(--resume-failed)
else
    rm -f "$joblog" "$messages"
fi
# -q: each argument reaches tarnwick as it is, whatever the file names hold.
rc=0
parallel "${args[@]}" "$prog" {} "-O$target" "${opts[@]}" <"$list" >>"$messages" 2>&1 || rc=$?
# 1 to 101 count failed runs; anything above means parallel itself could not go on.
[ $rc -le 101 ] || die "GNU parallel ended with status $rc"
[ -f "$joblog" ] || : >"$joblog"
# The program ends its lines with CR LF, and --tag tags what follows the CR as a line of its
# own ("name<TAB>text<CR>name<TAB>"): keep "name<TAB>text".
sed -i 's/\r.*//' "$messages"

# A run that was killed may leave its hidden temporary file (never a partial output).
find "$out" -type f -regextype posix-extended -regex '.*/\.[^/]+\.[0-9A-F]{8}\.tmp' -delete

# The summary, from the job log: the last entry of each job counts (a resumed job has two).
export LC_ALL=C
mapfile -d '' -t names <"$list"
declare -A last # input name -> the last line its run printed
while IFS=$'\t' read -r name line; do
    last[$name]=$line
done <"$messages"
converted=0 failed=0
declare -A bycode
failures=()
while read -r seq code; do
    name=${names[seq - 1]}
    if [ "$code" = "exit 0" ]; then
        converted=$((converted + 1))
        continue
    fi
    failed=$((failed + 1))
    bycode[$code]=$((${bycode[$code]:-0} + 1))
    failures+=("$name  ($code) ${last[$name]:-}")
done < <(awk -F'\t' 'NR > 1 { code[$1] = $8 != 0 ? "signal " $8 : "exit " $7 }
                     END { for (s in code) print s, code[s] }' "$joblog" | sort -n)
echo "converted: $converted"
echo "failed: $failed"
if [ $failed -gt 0 ]; then
    while read -r kind code; do
        echo "  $kind $code: ${bycode[$kind $code]}"
    done < <(printf '%s\n' "${!bycode[@]}" | sort -k1,1 -k2n)
    echo "failed files:"
    printf '  %s\n' "${failures[@]}"
fi
echo "job log: $joblog"
echo "messages: $messages"
[ $failed -eq 0 ]
