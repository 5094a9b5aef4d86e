// The icon and cursor formats: their table rows, save extensions and the load and save
// adapters.
#include <vector>

#include "codecs/ico/ico.h"
#include "io/imageio.h"

namespace tw {

namespace {

std::unique_ptr<TIEMask> ReadIcon(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    return IcoReadStream(s, io.Bitmap(), io.Params, false, p, false);
}

std::unique_ptr<TIEMask> ReadCursor(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    return CurReadStream(s, io.Bitmap(), io.Params, false, p, false);
}

// The images to write: the leading IcoImageSizes whose width is above 0, with the depths
// of the same slots.
void WriteIcon(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    std::vector<TIEIcoImageSize> sizes;
    std::vector<int32_t> depths;
    for (size_t i = 0; i < io.Params.IcoImageSizes.size() && io.Params.IcoImageSizes[i].Width > 0; ++i) {
        sizes.push_back(io.Params.IcoImageSizes[i]);
        depths.push_back(io.Params.IcoImageDepths[i]);
    }
    IcoWriteStream(s, io.Bitmap(), io.Params, depths, sizes, p);
}

} // namespace

const TIECodecDescriptor IcoCodec = {
    .Code = ioICO,
    .DisplayName = "Windows Icon",
    .Extensions = "ICO",
    .TableReads = true,
    .TableWrites = true,
    .SaveExtensions = ".ico",
    .ProgramOutput = true,
    .Probe = IcoProbe,
    .Read = ReadIcon,
    .ConvertTo24 = true,
    .Write = WriteIcon,
};

const TIECodecDescriptor CurCodec = {
    .Code = ioCUR,
    .DisplayName = "Windows Cursor",
    .Extensions = "CUR",
    .TableReads = true,
    .TableWrites = false,
    .Probe = CurProbe,
    .Read = ReadCursor,
};

} // namespace tw
