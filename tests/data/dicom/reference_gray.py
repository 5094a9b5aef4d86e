#!/usr/bin/python3
# The expected 8-bit render of a gray DICOM image under this program's rule, made from the
# samples pydicom decodes (through dcmtk's dcmdjpeg first for lossless JPEG, which pydicom
# cannot decode here): rescale, the file's first window (a center of 0 turns it off), an
# offset that makes the smallest value 0, truncation, a stretch over 0..65535 (0..255 when
# 8 bits are stored), MONOCHROME1 inverted, then the high byte. Native 8-bit images are
# shifted up to the top bit instead, without window or stretch.
#
#   reference_gray.py <file.dcm> <out.pgm>
import math
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import pydicom

LOSSLESS = ("1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70")


def first(value, default):
    if value is None:
        return default
    try:
        v = float(value[0]) if isinstance(value, pydicom.multival.MultiValue) else float(value)
    except (TypeError, ValueError):
        return -1.0
    return v


def main():
    warnings.simplefilter("ignore")  # pydicom notes padding it drops
    path, out = sys.argv[1], sys.argv[2]
    ds = pydicom.dcmread(path)
    syntax = str(ds.file_meta.TransferSyntaxUID)
    native = not ds.file_meta.TransferSyntaxUID.is_compressed
    if syntax in LOSSLESS:
        with tempfile.TemporaryDirectory() as d:
            plain = d + "/plain.dcm"
            subprocess.run(["dcmdjpeg", path, plain], check=True)
            ds = pydicom.dcmread(plain)
    a = ds.pixel_array
    if int(getattr(ds, "NumberOfFrames", 1) or 1) > 1:
        a = a[0]
    stored = int(ds.BitsStored)
    if native and stored <= 8:
        render = (a.astype(np.int64) & ((1 << stored) - 1)) << (8 - stored)
        if str(ds.PhotometricInterpretation).strip() == "MONOCHROME1":
            render = 255 - render
    else:
        top = 255.0 if stored <= 8 else 65535.0
        v = a.astype(np.float64) * first(ds.get("RescaleSlope"), 1.0) + first(ds.get("RescaleIntercept"), 0.0)
        c, w = first(ds.get("WindowCenter"), -1.0), first(ds.get("WindowWidth"), -1.0)
        if c == 0:
            c = -1.0
        if c != -1 and w != -1:
            lo = math.trunc(c - 0.5 - (w - 1) / 2)
            hi = math.trunc(c - 0.5 + (w - 1) / 2)
            with np.errstate(divide="ignore", invalid="ignore"):
                mid = np.clip(((v - (c - 0.5)) / (w - 1) + 0.5) * top, 0, top)
            v = np.where(v <= lo, 0.0, np.where(v >= hi, top, mid))
        s = np.trunc(v + max(0.0, -v.min()))
        low, high = s.min(), s.max()
        render = np.trunc((s - low) * top / (high - low)) if high > low else np.clip(s, 0, top)
        if str(ds.PhotometricInterpretation).strip() == "MONOCHROME1":
            render = top - render
        if top > 255:
            render = np.floor(render / 256)
    img = render.astype(np.uint8)
    with open(out, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (img.shape[1], img.shape[0]))
        f.write(img.tobytes())


main()
