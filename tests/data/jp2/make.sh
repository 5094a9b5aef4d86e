#!/usr/bin/env bash
# Makes the JPEG 2000 fixtures of good/ with OpenJPEG's opj_compress (Debian
# libopenjp2-tools) and ImageMagick, from raw samples and PNG files that the formulas
# below define.
# tests/jp2_test.cpp works out its expected pixels from the same formulas.
#   bash tests/data/jp2/make.sh
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import struct, sys, zlib
out = sys.argv[1]

def raw(name, values):
    open(f"{out}/{name}", "wb").write(bytes(v & 0xFF for v in values))

def raw16(name, values):  # opj_compress reads raw samples above 8 bits big-endian
    open(f"{out}/{name}", "wb").write(b"".join(struct.pack(">H", v) for v in values))

def png(name, width, height, colour_type, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    data = b"".join(b"\0" + bytes(r) for r in rows)
    with open(f"{out}/{name}", "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(data)) + chunk(b"IEND", b""))

# 12-bit gray, 16 x 8: (263 x + 511 y) mod 4096.
raw16("gray12.raw", [(263 * x + 511 * y) % 4096 for y in range(8) for x in range(16)])
# 4-bit gray, 8 x 2: (x + 8 y) mod 16.
raw("gray4.raw", [(x + 8 * y) % 16 for y in range(2) for x in range(8)])
# 1-bit gray, 13 x 7: 1 (white) where (x + y) mod 3 is 0. opj_compress makes no 1-bit
# codestreams; ImageMagick's writer (on OpenJPEG) does, from a PBM (bit 1 = black).
def pbm_row(y):
    row = bytearray(2)
    for x in range(13):
        if (x + y) % 3 != 0:
            row[x >> 3] |= 0x80 >> (x & 7)
    return bytes(row)
open(f"{out}/bilevel.pbm", "wb").write(b"P4\n13 7\n" + b"".join(pbm_row(y) for y in range(7)))
# Signed 8-bit gray, 16 x 4: 16 x - 128 + y.
raw("signed8.raw", [16 * x - 128 + y for y in range(4) for x in range(16)])
# YCbCr 4:2:0, 16 x 16: Y = 16 + 8 x + y; per 2 x 2 block (i, j): Cb = 96 + 4 i + 3 j,
# Cr = 160 - 5 i - 2 j.
raw("ycc420.raw", [16 + 8 * x + y for y in range(16) for x in range(16)]
    + [96 + 4 * i + 3 * j for j in range(8) for i in range(8)]
    + [160 - 5 * i - 2 * j for j in range(8) for i in range(8)])
# Palette indexes, 4 x 2: (x + y) mod 4.
raw("index4.raw", [(x + y) % 4 for y in range(2) for x in range(4)])
# RGBA, 8 x 8: R 32 x, G 32 y, B 128, A 16 (x + y).
png("rgba.png", 8, 8, 6, [[c for x in range(8) for c in (32 * x, 32 * y, 128, 16 * (x + y))] for y in range(8)])
# Gray + alpha, 8 x 8: gray 30 x, alpha 255 - 30 y.
png("graya.png", 8, 8, 4, [[c for x in range(8) for c in (30 * x, 255 - 30 * y)] for y in range(8)])
PY

c() { opj_compress "$@" >/dev/null; }
c -i "$work/gray12.raw" -F 16,8,1,12,u -n 3 -o good/gray12.j2k
c -i "$work/gray12.raw" -F 16,8,1,12,u -n 2 -t 8,4 -o good/tiles12.j2k
c -i "$work/gray4.raw" -F 8,2,1,4,u -n 2 -o good/gray4.j2k
convert "$work/bilevel.pbm" -depth 1 -define jp2:number-resolutions=3 good/bilevel.j2k
c -i "$work/signed8.raw" -F 16,4,1,8,s -n 3 -o good/signed8.j2k
c -i "$work/ycc420.raw" -F 16,16,3,8,u@1x1:2x2:2x2 -n 3 -o good/ycc420.jp2
c -i "$work/index4.raw" -F 4,2,1,8,u -n 2 -o good/index4.j2k
c -i "$work/rgba.png" -n 3 -o good/rgba.jp2
c -i "$work/graya.png" -n 3 -o good/graya.jp2
ls -l good
