#!/usr/bin/env bash
# Makes the DICOM fixtures of tests/data/dicom/good with tools that are not this program:
# pydicom writes the uncompressed sources (make_sources.py), dcmtk compresses them
# (dcmcjpeg for lossless JPEG with each predictor, dcmcrle for RLE). The tests decode each
# compressed file and expect exactly the samples of its source.
#
#   bash tests/data/dicom/make_fixtures.sh     (needs python3-pydicom and dcmtk)
set -euo pipefail
cd "$(dirname "$0")/good"
/usr/bin/python3 ../make_sources.py
for src in gray8 gray16 rgb8; do
    for sv in 1 2 3 4 5 6 7; do
        dcmcjpeg -q +el +sv "$sv" "$src.dcm" "$src-ljpeg-sv$sv.dcm"
    done
    dcmcrle -q "$src.dcm" "$src-rle.dcm"
done
dcmcjpeg -q +el +sv 6 +pt 2 gray16.dcm gray16-ljpeg-pt2.dcm
dcmcjpeg -q +e1 frames16.dcm frames16-ljpeg.dcm
dcmcjpeg -q +e1 -ot frames16.dcm frames16-ljpeg-no-table.dcm
dcmcrle -q frames16.dcm frames16-rle.dcm
dcmcrle -q -ot frames16.dcm frames16-rle-no-table.dcm
# One frame in fragments of 1 KiB.
dcmcjpeg -q +e1 +fs 1 gray16.dcm gray16-ljpeg-fragments.dcm
