// EXIF blocks in JPEG files: the resolution and orientation they give, the thumbnail read
// in place of the image, the block rebuilt on a save (one EXIF APP1, first among APP1), and
// what a plain conversion keeps of the camera files of the corpus, as exiftool lists it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg.h"
#include "helpers.h"
#include "io/markers.h"
#include "io/params.h"
#include "jpeg_helpers.h"
#include "proc/imageproc.h"
#include "tiff_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using twtest::TiffPage;

// ---- hand-built files -----------------------------------------------------------------------

struct ExifLayout {
    uint32_t XResolution = 72; // per unit; 0 writes no resolution
    uint16_t Unit = 2;
    uint16_t Orientation = 1;  // 0 writes no orientation
    bool Thumbnail = false;    // a 16 x 12 uncompressed RGB thumbnail as the second directory
    bool BigEndian = false;
};

constexpr int ThumbWidth = 16, ThumbHeight = 12;

// The TIFF structure of an EXIF block, laid out by the test's own builder.
Bytes ExifTiff(const ExifLayout& s) {
    TiffPage ifd0;
    if (s.XResolution) ifd0.Rational(282, {s.XResolution, 1}).Rational(283, {s.XResolution, 1});
    ifd0.Short(296, {s.Unit});
    if (s.Orientation) ifd0.Short(274, {s.Orientation});
    ifd0.Ascii(271, "Tarnwick Test Camera");
    ifd0.Link(34665, 1);
    TiffPage exif;
    exif.InChain = false;
    exif.Bytes(36864, 7, {'0', '2', '3', '0'}).Rational(33434, {1, 3}).Ascii(42036, "Test Lens 35mm");
    std::vector<TiffPage> pages = {ifd0, exif};
    if (s.Thumbnail) {
        TiffPage thumb;
        std::vector<uint8_t> pixels(ThumbWidth * ThumbHeight * 3, 0);
        for (size_t i = 0; i < pixels.size(); i += 3) pixels[i + 1] = 200; // green
        thumb.Long(256, {ThumbWidth}).Long(257, {ThumbHeight}).Short(258, {8, 8, 8}).Short(259, {1});
        thumb.Short(262, {2}).Short(277, {3}).Long(278, {ThumbHeight}).Data({pixels});
        pages.push_back(thumb);
    }
    return twtest::BuildTiff(pages, s.BigEndian);
}

Bytes ExifPayload(const ExifLayout& s) {
    Bytes p = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes t = ExifTiff(s);
    p.insert(p.end(), t.begin(), t.end());
    return p;
}

Bytes Segment(uint8_t code, const Bytes& payload) {
    Bytes s = {0xFF, code, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

// A JPEG of the test card with the given segments right after the start of image. jfifDpi 0
// removes the encoder's JFIF segment (the file then has no density at all).
Bytes MakeJpeg(int width, int height, int jfifDpi, const std::vector<Bytes>& segments) {
    auto card = jpegtest::TestCard(width, height);
    tw::TJpegEncodeOptions o;
    o.Quality = 95;
    o.DpiX = o.DpiY = jfifDpi > 0 ? jfifDpi : 72;
    Bytes jpeg = jpegtest::Encode(*card, o);
    size_t at = 2;
    if (jpeg[2] == 0xFF && jpeg[3] == 0xE0) {
        const size_t length = size_t(jpeg[4] << 8 | jpeg[5]) + 2;
        if (jfifDpi > 0) at += length;
        else jpeg.erase(jpeg.begin() + 2, jpeg.begin() + 2 + ptrdiff_t(length));
    }
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) jpeg.insert(jpeg.begin() + ptrdiff_t(at), it->begin(), it->end());
    return jpeg;
}

struct Loaded {
    int32_t rows = 0;
    bool aborted = false;
    std::unique_ptr<tw::TIEBitmap> bitmap = std::make_unique<tw::TIEBitmap>();
};

// Reads as a file load does (metadata and ICC profile on).
Loaded Load(const Bytes& jpeg, tw::TIOParamsVals& params) {
    Loaded l;
    tw::TMemoryViewStream stream(jpeg.data(), jpeg.size());
    tw::TIEProgressRecord progress;
    progress.AbortFlag = &l.aborted;
    l.rows = tw::JpegReadStream(stream, nullptr, *l.bitmap, false, -1, true, false, true, false, false, progress, params);
    return l;
}

// The APPn segments of a JPEG file before its first scan: (code, payload).
std::vector<std::pair<uint8_t, Bytes>> AppSegments(const Bytes& f) {
    std::vector<std::pair<uint8_t, Bytes>> out;
    size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF && f[i + 1] != 0xDA) {
        const size_t length = size_t(f[i + 2] << 8 | f[i + 3]);
        if (length < 2 || i + 2 + length > f.size()) break;
        if (f[i + 1] >= 0xE0 && f[i + 1] <= 0xEF) out.push_back({f[i + 1], Bytes(f.begin() + ptrdiff_t(i + 4), f.begin() + ptrdiff_t(i + 2 + length))});
        i += 2 + length;
    }
    return out;
}

bool IsExif(const Bytes& payload) { return payload.size() >= 6 && std::memcmp(payload.data(), "Exif\0\0", 6) == 0; }

// Mean colour (B, G, R) of a square of the bitmap.
std::array<int, 3> MeanColour(tw::TIEBitmap& b, int x0, int y0, int size) {
    std::array<long, 3> sum{};
    for (int y = y0; y < y0 + size; ++y)
        for (int x = x0; x < x0 + size; ++x)
            for (int c = 0; c < 3; ++c) sum[size_t(c)] += b.Scanline(y)[3 * x + c];
    return {int(sum[0] / (size * size)), int(sum[1] / (size * size)), int(sum[2] / (size * size))};
}

bool IsRed(const std::array<int, 3>& c) { return c[2] > 200 && c[1] < 60 && c[0] < 60; }
bool IsBlue(const std::array<int, 3>& c) { return c[0] > 200 && c[1] < 60 && c[2] < 60; }

// ---- the edge cases ---------------------------------------------------------------------------

TEST(JpegExif, ReadCases) {
    struct Case {
        const char* name;
        int jfifDpi; // 0: no JFIF segment
        ExifLayout exif;
        bool autoRotate, loadThumbnail;
        int width, height, rows, dpiX;
    };
    const Case cases[] = {
        {"no JFIF, EXIF 72 per inch", 0, {72, 2}, false, false, 400, 300, 300, 72},
        {"no JFIF, EXIF 100 per cm", 0, {100, 3}, false, false, 400, 300, 300, 254},
        {"no JFIF, big-endian block, 100 per cm", 0, {100, 3, 1, false, true}, false, false, 400, 300, 300, 254},
        // The block's directory without a resolution reads as the default resolution.
        {"no JFIF, EXIF without resolution", 0, {0, 2}, false, false, 400, 300, 300, tw::DefaultDpiX},
        {"JFIF 300 dpi wins over EXIF 72", 300, {72, 2}, false, false, 400, 300, 300, 300},
        {"thumbnail asked and present", 0, {72, 2, 1, true}, false, true, ThumbWidth, ThumbHeight, 0, 72},
        {"thumbnail asked, none present", 0, {72, 2}, false, true, 400, 300, 300, 72},
        {"orientation 6 turned upright", 0, {72, 2, 6}, true, false, 300, 400, 300, 72},
        {"orientation 6 without JpegAutoRotate", 0, {72, 2, 6}, false, false, 400, 300, 300, 72},
        {"orientation 6 big-endian block", 0, {72, 2, 6, false, true}, true, false, 300, 400, 300, 72},
        {"orientation 1 unchanged", 0, {72, 2, 1}, true, false, 400, 300, 300, 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes jpeg = MakeJpeg(400, 300, c.jfifDpi, {Segment(0xE1, ExifPayload(c.exif))});
        tw::TIOParamsVals params;
        params.JpegAutoRotate = c.autoRotate;
        params.SetReadThumbnail(c.loadThumbnail);
        Loaded l = Load(jpeg, params);
        EXPECT_FALSE(l.aborted);
        EXPECT_EQ(l.rows, c.rows);
        EXPECT_EQ(l.bitmap->Width(), c.width);
        EXPECT_EQ(l.bitmap->Height(), c.height);
        EXPECT_EQ(params.DpiX(), c.dpiX);
        EXPECT_EQ(params.DpiY(), c.dpiX);
        EXPECT_TRUE(params.ExifPresent);
        EXPECT_EQ(params.ExifMake, "Tarnwick Test Camera");
        EXPECT_EQ(params.JpegLoadExifThumbnail, c.loadThumbnail);
        if (c.jfifDpi > 0) {
            EXPECT_DOUBLE_EQ(params.ExifXResolution(), double(c.exif.XResolution)); // both kept
        }
        if (c.loadThumbnail && c.rows == 0) {
            // The thumbnail's own pixels: green all over.
            const auto mid = MeanColour(*l.bitmap, 4, 4, 4);
            EXPECT_GT(mid[1], 190);
            EXPECT_LT(mid[0] + mid[2], 20);
        } else if (c.width == 400) {
            // Upright as stored: red block top left, blue block top right.
            EXPECT_TRUE(IsRed(MeanColour(*l.bitmap, 2, 2, 10)));
            EXPECT_TRUE(IsBlue(MeanColour(*l.bitmap, 388, 2, 10)));
        } else {
            // Orientation 6: the stored top row is the displayed right-hand column, so the
            // red block goes to the top right and the blue block to the bottom right.
            EXPECT_TRUE(IsRed(MeanColour(*l.bitmap, 288, 2, 10)));
            EXPECT_TRUE(IsBlue(MeanColour(*l.bitmap, 288, 388, 10)));
            EXPECT_EQ(params.Width, 300);
            EXPECT_EQ(params.Height, 400);
            EXPECT_EQ(params.ExifOrientation, 1); // a block written from it must not turn it again
        }
    }
}

// Blocks that are not what they claim fail the EXIF parse alone: the image loads.
TEST(JpegExif, DamagedBlocksLeaveTheImage) {
    const Bytes good = ExifTiff({});
    auto withFirstIfd = [&](uint32_t offset) {
        Bytes t = good;
        t[4] = uint8_t(offset), t[5] = uint8_t(offset >> 8), t[6] = uint8_t(offset >> 16), t[7] = uint8_t(offset >> 24);
        return t;
    };
    // A directory whose next link points at itself, and one that declares 65535 entries.
    Bytes loop = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 8, 0, 0, 0};
    Bytes huge = {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0x12, 0x01, 3, 0, 0xFF, 0xFF, 0xFF, 0x0F, 8, 0, 0, 0};
    // An entry whose values lie beyond the block, and an EXIF pointer out of it.
    TiffPage far;
    far.Forced(271, 2, 0x10000000, 0x7FFFFFF0).Forced(34665, 4, 1, 0xFFFFFF00).Short(274, {6});
    // A thumbnail directory declaring 60000 x 60000 pixels, old-style JPEG data far beyond
    // the block.
    TiffPage first, bomb;
    first.Short(274, {1});
    bomb.Long(256, {60000}).Long(257, {60000}).Short(258, {8, 8, 8}).Short(259, {1}).Short(262, {2});
    bomb.Short(277, {3}).Long(278, {60000}).Data({Bytes(16, 0)});
    TiffPage farJpeg;
    farJpeg.Short(259, {6}).Long(513, {0x7FFFFF00}).Long(514, {0x10000000});
    const struct {
        const char* name;
        Bytes tiff;
    } cases[] = {
        {"thumbnail of 60000 x 60000 pixels", twtest::BuildTiff({first, bomb})},
        {"thumbnail whose JPEG data lies beyond the block", twtest::BuildTiff({first, farJpeg})},
        {"first directory beyond the block", withFirstIfd(0xFFFFFFF0)},
        {"first directory at 0", withFirstIfd(0)},
        {"not a TIFF header", Bytes{'X', 'X', 42, 0, 8, 0, 0, 0}},
        {"cut after the header", Bytes(good.begin(), good.begin() + 10)},
        {"directory chain that loops", loop},
        {"65535 entries declared", huge},
        {"values and pointers beyond the block", twtest::BuildTiff({far})},
        {"empty", Bytes{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
        payload.insert(payload.end(), c.tiff.begin(), c.tiff.end());
        const Bytes jpeg = MakeJpeg(64, 48, 0, {Segment(0xE1, payload)});
        for (bool thumbnail : {false, true}) {
            tw::TIOParamsVals params;
            params.JpegAutoRotate = true;
            params.SetReadThumbnail(thumbnail);
            Loaded l = Load(jpeg, params);
            EXPECT_FALSE(l.aborted);
            EXPECT_EQ(l.rows, 48);
            EXPECT_EQ(l.bitmap->Width() * l.bitmap->Height(), 64 * 48);
            // The block stays in the marker list as it was, to be written back unchanged.
            EXPECT_GE(params.JpegMarkerList.IndexOf(tw::ieMarkerAPP1, std::string_view("Exif\0\0", 6)), 0);
        }
    }
}

// The APP1 segments of a re-saved file: exactly one EXIF block, and it is the first APP1
// segment, ahead of the XMP packet. Returns the block.
Bytes CheckOneExifFirst(const Bytes& out) {
    const auto segments = AppSegments(out);
    int exifCount = 0, firstApp1 = -1, xmpAt = -1, exifAt = -1;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].first != 0xE1) continue;
        if (firstApp1 < 0) firstApp1 = int(i);
        if (IsExif(segments[i].second)) ++exifCount, exifAt = int(i);
        if (tw::JpegIsXmpPayload(segments[i].second)) xmpAt = int(i);
    }
    EXPECT_EQ(exifCount, 1);
    EXPECT_EQ(exifAt, firstApp1);
    EXPECT_GT(xmpAt, exifAt);
    return exifAt >= 0 ? segments[size_t(exifAt)].second : Bytes{};
}

// A load and a re-save through the program: one EXIF APP1, the first APP1 of the file, with
// the values and the entries the record has no field for kept as they were.
TEST(JpegExif, ResaveWritesOneExifFirst) {
    twtest::TempDir dir;
    Bytes xmp(tw::JpegXmpNamespace, tw::JpegXmpNamespace + tw::JpegXmpNamespaceSize);
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    xmp.insert(xmp.end(), packet.begin(), packet.end());
    const Bytes exif = ExifPayload({72, 2, 6, true, true});
    const Bytes comment = Segment(0xFE, Bytes{'h', 'i'});

    // The block first among APP1, as cameras write it: rebuilt from the record.
    twtest::WriteFile(dir.file("in.jpg"), MakeJpeg(120, 80, 0, {Segment(0xE1, exif), Segment(0xE1, xmp), comment}));
    auto run = twtest::RunTarnwick({dir.file("in.jpg"), "-O" + dir.file("out.jpg")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Bytes out = twtest::ReadFile(dir.file("out.jpg"));
    const Bytes block = CheckOneExifFirst(out);
    ASSERT_GT(block.size(), 14u);
    EXPECT_EQ(block[6], 'I'); // rebuilt: the writer writes little-endian

    tw::TIOParamsVals params;
    Loaded l = Load(out, params);
    EXPECT_FALSE(l.aborted);
    EXPECT_EQ(l.bitmap->Width(), 120); // the program keeps the pixels as stored
    EXPECT_EQ(params.ExifOrientation, 6);
    EXPECT_EQ(params.ExifMake, "Tarnwick Test Camera");
    EXPECT_EQ(params.ExifExifVersion, "0230");
    EXPECT_NEAR(params.ExifExposureTime, 1.0 / 3, 1e-9);
    ASSERT_TRUE(params.ExifThumbnail);
    EXPECT_EQ(params.ExifThumbnail->Width(), ThumbHeight); // turned upright by orientation 6
    // LensModel (42036) has no field in the record: it is carried over as the file had it,
    // and so is the exact rational 1/3 of ExposureTime (now little-endian).
    const std::string text(block.begin(), block.end());
    EXPECT_NE(text.find("Test Lens 35mm"), std::string::npos);
    const uint8_t oneThird[8] = {1, 0, 0, 0, 3, 0, 0, 0};
    EXPECT_NE(std::search(block.begin(), block.end(), oneThird, oneThird + 8), block.end());

    // An XMP packet ahead of the block: the block is not the first APP1, so it is not read,
    // and it is written back as it was, moved ahead of the packet.
    twtest::WriteFile(dir.file("in2.jpg"), MakeJpeg(120, 80, 0, {Segment(0xE1, xmp), Segment(0xE1, exif), comment}));
    run = twtest::RunTarnwick({dir.file("in2.jpg"), "-O" + dir.file("out2.jpg")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(CheckOneExifFirst(twtest::ReadFile(dir.file("out2.jpg"))), exif);
}

// ---- the corpus -----------------------------------------------------------------------------

std::string CorpusJpeg(const std::string& name) {
    const std::string corpus = twtest::CorpusDir();
    return corpus.empty() ? std::string() : corpus + "/files/jpeg/" + name;
}

std::unique_ptr<tw::TIEBitmap> LoadFile(const std::string& path, bool autoRotate, tw::TIOParamsVals& params) {
    const Bytes f = twtest::ReadFile(path);
    params.JpegAutoRotate = autoRotate;
    Loaded l = Load(f, params);
    EXPECT_FALSE(l.aborted) << path;
    return std::move(l.bitmap);
}

// The corpus's orientation sets: the same picture stored under each orientation. With
// JpegAutoRotate every one reads as the upright picture, within JPEG tolerance.
TEST(JpegExif, CorpusOrientationSetsReadUpright) {
    if (twtest::CorpusDir().empty()) GTEST_SKIP() << "corpus absent";
    struct Set {
        const char* reference; // the upright picture
        std::vector<std::pair<const char*, int>> files;
    };
    // The portrait set has an orientation-1 file. The hopper set has none: its orientation-3
    // file, turned by hand (180 degrees), is the reference the others must match.
    const Set sets[] = {
        {"exif__Portrait_1.jpg",
         {{"exif__Portrait_0.jpg", 0}, {"exif__Portrait_3.jpg", 3}, {"exif__Portrait_5.jpg", 5},
          {"exif__Portrait_7.jpg", 7}, {"exif__Portrait_8.jpg", 8}}},
        {"pil__hopper_orientation_3.jpg",
         {{"pil__hopper_orientation_5.jpg", 5}, {"pil__hopper_orientation_6.jpg", 6},
          {"pil__hopper_orientation_7.jpg", 7}, {"pil__hopper_orientation_8.jpg", 8}}},
    };
    int compared = 0;
    for (const Set& set : sets) {
        tw::TIOParamsVals refParams;
        auto reference = LoadFile(CorpusJpeg(set.reference), false, refParams);
        if (std::string(set.reference).find("orientation_3") != std::string::npos) {
            tw::TImageProc proc(reference.get());
            proc.Flip(tw::flipVertical);
            proc.Flip(tw::flipHorizontal);
        }
        for (const auto& [name, orientation] : set.files) {
            SCOPED_TRACE(name);
            tw::TIOParamsVals params;
            auto upright = LoadFile(CorpusJpeg(name), true, params);
            EXPECT_EQ(params.ExifOrientation, orientation <= 1 ? params.ExifOrientation : 1);
            ASSERT_EQ(upright->Width(), reference->Width());
            ASSERT_EQ(upright->Height(), reference->Height());
            // The files were encoded separately: the same picture differs by JPEG noise only.
            // A wrong turn or mirror differs by far more (tens of levels on average).
            EXPECT_LT(jpegtest::MeanDifference(*upright, *reference), 4.0);
            ++compared;
        }
    }
    EXPECT_EQ(compared, 9);
}

// exiftool's listing of a file: "[group] tag" -> values (a tag may repeat).
std::multimap<std::string, std::string> ExiftoolTags(const std::string& exiftool, const std::string& path) {
    std::multimap<std::string, std::string> tags;
    const std::string command = "'" + exiftool + "' -a -G1 -s -n '" + path + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return tags;
    std::string text;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    ::pclose(pipe);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // "[IFD0]          Make                            : Canon"
        const size_t close = line.find(']'), colon = line.find(" : ");
        if (line.empty() || line[0] != '[' || close == std::string::npos || colon == std::string::npos) continue;
        std::string group = line.substr(1, close - 1);
        std::string name = line.substr(close + 1, colon - close - 1);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        tags.emplace("[" + group + "] " + name, line.substr(colon + 3));
    }
    return tags;
}

// Every corpus JPEG whose first APP1 is an EXIF block goes through a plain conversion to
// JPEG; what exiftool lists for the input must be listed, with the same value, for the
// output. Groups that describe the new file rather than the picture are left out:
//   ExifTool, System, File: the run's own file (name, size, dates, encoding);
//   JFIF: the writer's own density header;
//   Composite: exiftool's values derived from others;
//   Adobe: the APP14 colour-transform segment, which the encoder writes for its own data;
//   IFD1: the thumbnail's directory; the thumbnail is decoded and encoded again, so its
//     offsets, lengths and encoding tags are the new data's own.
// The few tags still lost are listed with their reason; any other difference fails.
TEST(JpegExif, CorpusConversionKeepsExif) {
    const std::string corpus = twtest::CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << "corpus absent";
    const std::string exiftool = jpegtest::FindTool("exiftool");
    if (exiftool.empty()) GTEST_SKIP() << "exiftool (libimage-exiftool-perl) absent";
    const std::set<std::string> skipGroups = {"ExifTool", "System", "File", "JFIF", "Composite", "Adobe", "IFD1"};
    // (file, tag) pairs known to change, and why.
    const std::set<std::pair<std::string, std::string>> knownLost = {
        // The multi-picture index (APP2 "MPF") locates the file's second picture by an offset
        // from its own segment; the conversion writes the first picture only, and the offset
        // moves with the segments before it. The picture it pointed at is not in the output.
        {"pil__frozenpond.mpo", "[MPImage2] MPImageStart"},
    };

    twtest::TempDir dir;
    int files = 0, failedLoads = 0, kept = 0, lost = 0, added = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus + "/files/jpeg")) {
        const Bytes f = twtest::ReadFile(entry.path().string());
        const auto segments = AppSegments(f);
        auto app1 = std::find_if(segments.begin(), segments.end(), [](const auto& s) { return s.first == 0xE1; });
        if (app1 == segments.end() || !IsExif(app1->second)) continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const std::string out = dir.file(name + ".out.jpg");
        const auto run = twtest::RunTarnwick({entry.path().string(), "-O" + out});
        if (run.exitCode != 0) {
            // A file that does not load is another test's business (the conformance runner).
            EXPECT_FALSE(std::filesystem::exists(out));
            ++failedLoads;
            continue;
        }
        ++files;
        const auto before = ExiftoolTags(exiftool, entry.path().string());
        const auto after = ExiftoolTags(exiftool, out);
        ASSERT_FALSE(before.empty());
        for (auto it = before.begin(); it != before.end(); it = before.upper_bound(it->first)) {
            const std::string group = it->first.substr(1, it->first.find(']') - 1);
            if (skipGroups.count(group)) continue;
            std::multiset<std::string> was, now;
            for (auto [a, b] = before.equal_range(it->first); a != b; ++a) was.insert(a->second);
            for (auto [a, b] = after.equal_range(it->first); a != b; ++a) now.insert(a->second);
            if (was == now) {
                kept += int(was.size());
                continue;
            }
            ++lost;
            if (knownLost.count({name, it->first})) continue;
            ADD_FAILURE() << it->first << ": was [" << *was.begin() << "], now "
                          << (now.empty() ? std::string("missing") : "[" + *now.begin() + "]");
        }
        // Tags the rebuilt block has and the file had not (the writer's fixed set).
        for (auto it = after.begin(); it != after.end(); it = after.upper_bound(it->first))
            if (!skipGroups.count(it->first.substr(1, it->first.find(']') - 1)) && !before.count(it->first)) {
                std::printf("[ exif ] %s: added %s = %s\n", name.c_str(), it->first.c_str(), it->second.c_str());
                ++added;
            }
    }
    std::printf("[ exif ] %d files compared (%d did not load), %d tags kept, %d lost or changed, %d added\n",
                files, failedLoads, kept, lost, added);
    EXPECT_GE(files, 10);
}

} // namespace
