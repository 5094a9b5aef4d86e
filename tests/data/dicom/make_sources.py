#!/usr/bin/python3
# Writes the uncompressed DICOM sources of the fixtures with pydicom (see make_fixtures.sh).
# The sample patterns are the ones tests/dicom_test.cpp expects.
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian

SECONDARY_CAPTURE = "1.2.840.10008.5.1.4.1.1.7"


def write(name, pixels, photometric, bits_stored, signed=False, frames=None):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = SECONDARY_CAPTURE
    meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.2.1125.9." + str(sum(map(ord, name)))
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.SOPClassUID = SECONDARY_CAPTURE
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.PatientName = "Fixture^" + name
    ds.SamplesPerPixel = 3 if photometric == "RGB" else 1
    ds.PhotometricInterpretation = photometric
    if photometric == "RGB":
        ds.PlanarConfiguration = 0
    if frames:
        ds.NumberOfFrames = frames
    ds.Rows = pixels.shape[-3] if photometric == "RGB" else pixels.shape[-2]
    ds.Columns = pixels.shape[-2] if photometric == "RGB" else pixels.shape[-1]
    ds.BitsAllocated = pixels.dtype.itemsize * 8
    ds.BitsStored = bits_stored
    ds.HighBit = bits_stored - 1
    ds.PixelRepresentation = 1 if signed else 0
    ds.PixelData = pixels.tobytes()
    ds.save_as(name + ".dcm", write_like_original=False)


h, w = 40, 48
y, x = np.mgrid[0:h, 0:w]
# 8-bit gray: a ramp with a few sharp edges.
write("gray8", ((x * 5 + y * 3) % 256).astype(np.uint8), "MONOCHROME2", 8)
# 16-bit gray, 12 bits stored: values over the whole range, steps of every size.
write("gray16", ((x * x * 37 + y * 101 + (x ^ y) * 13) % 4096).astype(np.uint16), "MONOCHROME2", 12)
# 8-bit colour.
rgb = np.stack([(x * 5) % 256, (y * 6) % 256, ((x + y) * 9) % 256], axis=-1).astype(np.uint8)
write("rgb8", rgb, "RGB", 8)
# Three 16-bit frames, each filled with its own pattern.
frames = np.stack([((x * (k + 1) * 17 + y * 29 + k * 1000) % 65536) for k in range(3)]).astype(np.uint16)
write("frames16", frames, "MONOCHROME2", 16, frames=3)
