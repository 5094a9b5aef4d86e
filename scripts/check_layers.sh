#!/usr/bin/env bash
# Checks that includes follow the layers: image/ at the bottom, quant/ and proc/ above it,
# io/ above them, codecs/ above io/, cli/ on top. Inside codecs/, a format's folder uses
# its own files, the common folder and the other formats' entry headers
# (codecs/<fmt>/<fmt>.h) only. Prints every include that breaks a rule; fails if any does.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed() { # layer of the including file -> layers it may include
    case $1 in
    image) echo "image" ;;
    quant) echo "image quant" ;;
    proc) echo "image proc" ;;
    io) echo "image quant proc io" ;;
    codecs) echo "image quant proc io codecs" ;;
    cli) echo "image quant proc io codecs cli" ;;
    esac
}

bad=0
while IFS=: read -r file _ line; do
    target=$(sed -n 's/^#include "\([^"]*\)".*/\1/p' <<<"$line")
    [ -n "$target" ] || continue
    layer=${file%%/*}
    tlayer=${target%%/*}
    case " $(allowed "$layer") " in
    *" $tlayer "*) ;;
    *)
        echo "$file: $layer/ must not include $target"
        bad=1
        continue
        ;;
    esac
    # A format's internal files stay inside its folder.
    if [ "$tlayer" = codecs ]; then
        IFS=/ read -r _ tfmt tname <<<"$target"
        [ -n "${tname:-}" ] || continue          # codecs/<file>.h at the top of codecs/
        [ "$tfmt" = common ] && continue
        [ "$tname" = "$tfmt.h" ] && continue    # a format's entry header
        IFS=/ read -r _ ffmt _ <<<"$file"
        if [ "$layer" != codecs ] || [ "$ffmt" != "$tfmt" ]; then
            echo "$file: $target is internal to codecs/$tfmt/"
            bad=1
        fi
    fi
done < <(grep -rn --include='*.cpp' --include='*.h' '^#include "' image quant proc io codecs cli)

if [ $bad -ne 0 ]; then
    echo "layering: includes against the rules above" >&2
    exit 1
fi
echo "layering: every include follows the layers"
