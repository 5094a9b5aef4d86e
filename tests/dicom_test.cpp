// DICOM reader: hand-built data sets for the element forms, byte orders, nesting and the
// gray mapping (expected values worked out by hand), lossless JPEG and RLE fixtures made
// by pydicom and dcmtk (each must give exactly the samples of its uncompressed source),
// and the refusals with their reasons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/imagehost.h"
#include "codecs/dicom/dicom.h"
#include "codecs/jpeg/jpeg.h"
#include "image/bitmap.h"
#include "io/imageio.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "tests/helpers.h"

using namespace tw;
using namespace twtest;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace {

constexpr char kExplicitLittle[] = "1.2.840.10008.1.2.1";
constexpr char kImplicitLittle[] = "1.2.840.10008.1.2";
constexpr char kExplicitBig[] = "1.2.840.10008.1.2.2";
constexpr char kRle[] = "1.2.840.10008.1.2.5";
constexpr char kLossless[] = "1.2.840.10008.1.2.4.70";
constexpr char kBaseline[] = "1.2.840.10008.1.2.4.50";
constexpr uint32_t kUndefined = 0xFFFFFFFF;

// ---- building data sets by hand ---------------------------------------------------------

bool LongForm(const std::string& vr) {
    for (const char* l : {"OB", "OW", "OF", "OD", "OL", "OV", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"})
        if (vr == l) return true;
    return false;
}

class TDicomFile {
  public:
    // A file with the 128-byte preamble and "DICM" (or without them) whose meta group names
    // the transfer syntax; the data set is written as that syntax says.
    explicit TDicomFile(const std::string& syntax, bool preamble = true) {
        if (preamble) {
            Data.assign(128, 0);
            Data.insert(Data.end(), {'D', 'I', 'C', 'M'});
        }
        implicit_ = syntax == kImplicitLittle;
        big_ = syntax == kExplicitBig;
        Text(0x0002, 0x0010, "UI", syntax);
    }
    // Elements only, in the given encoding (a data set without meta group).
    static TDicomFile Bare(bool implicit) {
        TDicomFile f;
        f.implicit_ = implicit;
        return f;
    }

    Bytes Data;

    TDicomFile& Element(uint16_t group, uint16_t element, const std::string& vr, const Bytes& value,
                        bool undefinedLength = false) {
        const bool big = big_ && group != 2;
        Tag(group, element, big);
        const uint32_t length = undefinedLength ? kUndefined : uint32_t(value.size());
        if (implicit_ && group != 2) {
            Put32(length, big);
        } else {
            Data.insert(Data.end(), vr.begin(), vr.end());
            if (LongForm(vr)) {
                Data.insert(Data.end(), {0, 0});
                Put32(length, big);
            } else {
                Put16(uint16_t(length), big);
            }
        }
        Data.insert(Data.end(), value.begin(), value.end());
        return *this;
    }
    TDicomFile& Us(uint16_t group, uint16_t element, uint16_t v) {
        Bytes b(2);
        if (big_) b = {uint8_t(v >> 8), uint8_t(v)};
        else b = {uint8_t(v), uint8_t(v >> 8)};
        return Element(group, element, "US", b);
    }
    // Text padded to an even length as DICOM pads it (UI with a zero byte, others with a space).
    TDicomFile& Text(uint16_t group, uint16_t element, const std::string& vr, std::string s) {
        if (s.size() % 2) s.push_back(vr == "UI" ? '\0' : ' ');
        return Element(group, element, vr, Bytes(s.begin(), s.end()));
    }
    // Item, item delimitation and sequence delimitation (always 4-byte lengths).
    TDicomFile& Item(uint32_t length = kUndefined) {
        Tag(0xFFFE, 0xE000, big_);
        Put32(length, big_);
        return *this;
    }
    TDicomFile& ItemEnd() {
        Tag(0xFFFE, 0xE00D, big_);
        Put32(0, big_);
        return *this;
    }
    TDicomFile& SequenceEnd() {
        Tag(0xFFFE, 0xE0DD, big_);
        Put32(0, big_);
        return *this;
    }
    TDicomFile& Raw(const Bytes& b) {
        Data.insert(Data.end(), b.begin(), b.end());
        return *this;
    }

    // The elements that describe an image.
    TDicomFile& Image(int rows, int columns, int allocated, int stored, int samples = 1,
                      const std::string& photometric = "MONOCHROME2", int representation = 0) {
        Us(0x0028, 0x0002, uint16_t(samples));
        Text(0x0028, 0x0004, "CS", photometric);
        Us(0x0028, 0x0010, uint16_t(rows));
        Us(0x0028, 0x0011, uint16_t(columns));
        Us(0x0028, 0x0100, uint16_t(allocated));
        Us(0x0028, 0x0101, uint16_t(stored));
        Us(0x0028, 0x0102, uint16_t(stored - 1));
        return Us(0x0028, 0x0103, uint16_t(representation));
    }
    TDicomFile& Pixels(const Bytes& data, const std::string& vr = "OW") {
        return Element(0x7FE0, 0x0010, vr, data);
    }
    // 16-bit samples in the data set's byte order.
    TDicomFile& Pixels16(const std::vector<uint16_t>& samples) {
        Bytes b;
        for (uint16_t v : samples) Put16To(b, v, big_);
        return Pixels(b, "OW");
    }
    // Encapsulated pixel data: an offset table (its entries), the fragments, the delimitation.
    TDicomFile& Encapsulated(const std::vector<uint32_t>& offsets, const std::vector<Bytes>& fragments) {
        Element(0x7FE0, 0x0010, "OB", {}, true);
        Item(uint32_t(offsets.size() * 4));
        for (uint32_t o : offsets) Put32(o, false);
        for (const Bytes& f : fragments) {
            Item(uint32_t(f.size()));
            Raw(f);
        }
        return SequenceEnd();
    }

    static void Put16To(Bytes& b, uint16_t v, bool big) {
        if (big) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
        else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    }

  private:
    TDicomFile() = default;
    void Put16(uint16_t v, bool big) { Put16To(Data, v, big); }
    void Put32(uint32_t v, bool big) {
        if (big) Data.insert(Data.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        else Data.insert(Data.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    void Tag(uint16_t group, uint16_t element, bool big) {
        Put16(group, big);
        Put16(element, big);
    }

    bool implicit_ = false, big_ = false;
};

Bytes Words(const std::vector<uint16_t>& v) {
    Bytes b;
    for (uint16_t w : v) TDicomFile::Put16To(b, w, false);
    return b;
}

// ---- reading ------------------------------------------------------------------------------

struct TLoaded {
    TIEBitmap Bitmap;
    TIOParamsVals Params;
    bool Aborted = false;
    std::string Reason;
};

std::unique_ptr<TLoaded> Load(const Bytes& file, int32_t imageIndex = 0, bool preview = false) {
    auto r = std::make_unique<TLoaded>();
    r->Params.SetImageIndex(imageIndex);
    TIEProgressRecord progress;
    progress.AbortFlag = &r->Aborted;
    progress.AbortReason = &r->Reason;
    TMemoryViewStream stream(file.data(), file.size());
    DicomReadStream(stream, r->Params, r->Bitmap, preview, progress);
    return r;
}

std::unique_ptr<TLoaded> LoadFixture(const std::string& name, int32_t imageIndex = 0) {
    return Load(ReadFile(std::string(TW_SOURCE_DIR) + "/tests/data/dicom/good/" + name), imageIndex);
}

// The samples of an image: gray values, or R, G, B per pixel; rows top first.
std::vector<int> Samples(TIEBitmap& b) {
    std::vector<int> out;
    for (int y = 0; y < b.Height(); ++y) {
        const uint8_t* row = b.Scanline(y);
        for (int x = 0; x < b.Width(); ++x) {
            switch (b.PixelFormat()) {
            case ie8g: out.push_back(row[x]); break;
            case ie16g: out.push_back(row[2 * x] | (row[2 * x + 1] << 8)); break;
            case ie24RGB: out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]}); break;
            case ieRGB48:
                for (int c = 0; c < 3; ++c) out.push_back(row[6 * x + 2 * c] | (row[6 * x + 2 * c + 1] << 8));
                break;
            default: ADD_FAILURE() << "unexpected pixel format " << int(b.PixelFormat()); return out;
            }
        }
    }
    return out;
}

// A one-row 16-bit gray image with the given samples and extra elements.
Bytes Gray16Row(const std::vector<uint16_t>& samples, int representation = 0, int stored = 16,
                const std::vector<std::pair<uint16_t, std::string>>& extras = {},
                const std::string& photometric = "MONOCHROME2") {
    TDicomFile f(kExplicitLittle);
    f.Image(1, int(samples.size()), 16, stored, 1, photometric, representation);
    for (const auto& [element, text] : extras) f.Text(0x0028, element, element == 0x0008 ? "IS" : "DS", text);
    return f.Pixels16(samples).Data;
}

} // namespace

// ---- the data set ----------------------------------------------------------------------------

TEST(DicomRead, ElementFormsAndByteOrders) {
    struct TCase {
        const char* Name;
        std::string Syntax;
        bool Preamble;
    };
    const TCase cases[] = {
        {"explicit little-endian with preamble", kExplicitLittle, true},
        {"explicit little-endian without preamble", kExplicitLittle, false},
        {"implicit little-endian", kImplicitLittle, true},
        {"explicit big-endian", kExplicitBig, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDicomFile f(c.Syntax, c.Preamble);
        // A private OB element (reserved bytes, 4-byte length) and a UT element, whose
        // length takes 4 bytes too, before the image.
        f.Element(0x0009, 0x1010, "OB", {1, 2, 3, 4});
        f.Text(0x0018, 0x9174, "UT", "free text");
        // 0x4142 bytes: in implicit VR the length's first bytes read "BA", which must not be
        // taken for an explicit representation.
        f.Element(0x0009, 0x1012, "OB", Bytes(0x4142, 0x20));
        f.Image(1, 3, 16, 16);
        // 1, 256, 2: read in the wrong byte order they would be 256, 1, 512.
        f.Pixels16({1, 256, 2});
        auto r = Load(f.Data);
        ASSERT_FALSE(r->Aborted) << r->Reason;
        EXPECT_EQ(r->Params.Width, 3);
        EXPECT_EQ(r->Params.Height, 1);
        EXPECT_EQ(r->Params.BitsPerSample, 16);
        EXPECT_EQ(r->Params.SamplesPerPixel, 1);
        EXPECT_EQ(r->Params.ImageCount, 1);
        ASSERT_EQ(r->Bitmap.PixelFormat(), ie16g);
        // Stretched: 1 -> 0, 256 -> 65535, 2 -> trunc(65535 / 255).
        EXPECT_EQ(Samples(r->Bitmap), (std::vector<int>{0, 65535, 257}));

        const TIEDicomTags& tags = r->Params.DicomTags;
        const TIEDicomTag* rows = tags.Find(0x0028, 0x0010);
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(rows->VRText(), "US"); // the dictionary's, also for implicit elements
        EXPECT_EQ(rows->Length, 2);
        const TIEDicomTag* ut = tags.Find(0x0018, 0x9174);
        ASSERT_NE(ut, nullptr);
        EXPECT_EQ(ut->Text(), "free text ");
        const TIEDicomTag* ob = tags.Find(0x0009, 0x1010);
        ASSERT_NE(ob, nullptr);
        EXPECT_EQ(ob->Data, (std::vector<uint8_t>{1, 2, 3, 4}));
        EXPECT_EQ(tags.Find(0x0002, 0x0010)->Text(), c.Syntax);
        // The pixel data ends the walk and is not kept.
        EXPECT_EQ(tags.Find(0x7FE0, 0x0010), nullptr);
    }
}

TEST(DicomRead, DataSetWithoutMetaGroup) {
    for (bool implicit : {false, true}) {
        SCOPED_TRACE(implicit ? "implicit" : "explicit");
        TDicomFile f = TDicomFile::Bare(implicit);
        f.Image(1, 2, 8, 8).Pixels({7, 9}, "OB");
        auto r = Load(f.Data);
        ASSERT_FALSE(r->Aborted) << r->Reason;
        EXPECT_EQ(Samples(r->Bitmap), (std::vector<int>{7, 9}));
    }
}

TEST(DicomRead, SequencesAreWalkedButTheirElementsDescribeNoImage) {
    TDicomFile f(kExplicitLittle);
    f.Image(1, 2, 8, 8);
    // An icon image sequence of undefined length whose item has its own rows, columns and
    // pixel data; then a sequence of defined length.
    f.Element(0x0088, 0x0200, "SQ", {}, true);
    f.Item();
    f.Us(0x0028, 0x0010, 5).Us(0x0028, 0x0011, 5);
    f.Element(0x7FE0, 0x0010, "OB", Bytes(25, 0xAA));
    f.ItemEnd().SequenceEnd();
    TDicomFile inner = TDicomFile::Bare(false);
    inner.Us(0x0028, 0x0010, 9);
    Bytes item = {0xFE, 0xFF, 0x00, 0xE0};
    const uint32_t n = uint32_t(inner.Data.size());
    item.insert(item.end(), {uint8_t(n), uint8_t(n >> 8), 0, 0});
    item.insert(item.end(), inner.Data.begin(), inner.Data.end());
    f.Element(0x0008, 0x1140, "SQ", item);
    f.Pixels({3, 4}, "OB");
    auto r = Load(f.Data);
    ASSERT_FALSE(r->Aborted) << r->Reason;
    EXPECT_EQ(r->Bitmap.Width(), 2);
    EXPECT_EQ(r->Bitmap.Height(), 1);
    EXPECT_EQ(Samples(r->Bitmap), (std::vector<int>{3, 4}));

    // Every element met is kept, nested ones included, in file order.
    const TIEDicomTags& tags = r->Params.DicomTags;
    const int sq = tags.IndexOf(0x0088, 0x0200);
    ASSERT_GE(sq, 0);
    ASSERT_LT(sq + 6, tags.Count());
    EXPECT_EQ(tags[sq].VRText(), "SQ");
    EXPECT_EQ(tags[sq].Length, -1);
    EXPECT_EQ(tags[sq + 1].Group, 0xFFFE);
    EXPECT_EQ(tags[sq + 1].Element, 0xE000);
    EXPECT_EQ(tags[sq + 1].Length, -1);
    EXPECT_EQ(tags[sq + 2].Element, 0x0010);
    EXPECT_EQ(tags[sq + 4].Group, 0x7FE0); // the icon's pixels, kept as an element
    EXPECT_EQ(tags[sq + 4].Length, 25);
    EXPECT_EQ(tags[sq + 5].Element, 0xE00D);
    EXPECT_EQ(tags[sq + 6].Element, 0xE0DD);
    const TIEDicomTag* defined = tags.Find(0x0008, 0x1140);
    ASSERT_NE(defined, nullptr);
    EXPECT_EQ(defined->Length, int32_t(item.size()));
}

TEST(DicomRead, PreviewFillsTheRecordOnly) {
    TDicomFile f(kExplicitLittle);
    f.Image(3, 4, 16, 12).Text(0x0028, 0x0008, "IS", "7");
    f.Pixels16(std::vector<uint16_t>(12, 1));
    auto r = Load(f.Data, 0, true);
    EXPECT_FALSE(r->Aborted) << r->Reason;
    EXPECT_TRUE(r->Bitmap.IsEmpty());
    EXPECT_EQ(r->Params.Width, 4);
    EXPECT_EQ(r->Params.Height, 3);
    EXPECT_EQ(r->Params.BitsPerSample, 12);
    EXPECT_EQ(r->Params.ImageCount, 7);
    EXPECT_EQ(r->Params.GifImageCount, 7);
}

// ---- native samples and the gray mapping ------------------------------------------------------

TEST(DicomRead, GrayMapping) {
    using Extras = std::vector<std::pair<uint16_t, std::string>>;
    struct TCase {
        const char* Name;
        std::vector<uint16_t> Stored;
        int Representation, BitsStored;
        Extras Elements; // (0028,xxxx) text elements
        std::vector<int> Expected;
        const char* Photometric = "MONOCHROME2";
    };
    const TCase cases[] = {
        // lo = trunc(40 - 0.5 - 199.5) = -160, hi = trunc(40 - 0.5 + 199.5) = 239; between them
        // ((v - 39.5) / 399 + 0.5) * 65535: -159 -> 164.25, 40 -> 32849.6, 238 -> 65370.75,
        // 0 -> 26279.7. The extremes span 0..65535, so the stretch changes nothing.
        {"window 40/400",
         {uint16_t(-1000), uint16_t(-160), uint16_t(-159), 40, 238, 239, 1000, 0},
         1,
         16,
         {{0x1050, "40"}, {0x1051, "400"}},
         {0, 0, 164, 32849, 65370, 65535, 65535, 26279}},
        // A center of 0 turns windowing off: -1000, 0, 1000 stretch to 0, 32767, 65535.
        {"center 0", {uint16_t(-1000), 0, 1000}, 1, 16, {{0x1050, "0"}, {0x1051, "400"}}, {0, 32767, 65535}},
        // Only the first value of a multi-valued window counts.
        {"first window value", {uint16_t(-1000), 40, 1000}, 1, 16, {{0x1050, "40\\100"}, {0x1051, "400\\10"}},
         {0, 32849, 65535}},
        // The most negative value comes last: each sample is offset by it all the same.
        {"negative values last", {50, 0, uint16_t(-50), uint16_t(-100)}, 1, 16, {}, {65535, 43690, 21845, 0}},
        // v = 2 * s - 10: 0, 10, 50.
        {"rescale", {5, 10, 30}, 0, 16, {{0x1052, "-10"}, {0x1053, "2"}}, {0, 13107, 65535}},
        // 10 * s goes beyond 16 bits (100000) and is stretched, not cut: 1000 -> 655.35.
        {"rescaled beyond 16 bits", {0, 100, 10000}, 0, 16, {{0x1053, "10"}}, {0, 655, 65535}},
        // A slope that is not a number leaves the identity.
        {"unreadable slope", {0, 10, 20}, 0, 16, {{0x1053, "x"}}, {0, 32767, 65535}},
        // 12 bits stored: the bits above them are not part of the sample (0xF00A is 10).
        {"bits above those stored", {0xF00A, 0, 20}, 0, 12, {}, {32767, 0, 65535}},
        // Signed 12-bit: 0xFFF is -1, 0x800 is -2048; offset by 2048: 2047, 2049, 0.
        {"signed 12-bit", {0x0FFF, 0x0001, 0x0800}, 1, 12, {}, {65471, 65535, 0}},
        // All equal: kept as they are.
        {"flat", {500, 500}, 0, 16, {}, {500, 500}},
        // Stretched, then inverted.
        {"MONOCHROME1", {0, 100, 25}, 0, 16, {}, {65535, 0, 49152}, "MONOCHROME1 "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto r = Load(Gray16Row(c.Stored, c.Representation, c.BitsStored, c.Elements, c.Photometric));
        ASSERT_FALSE(r->Aborted) << r->Reason;
        ASSERT_EQ(r->Bitmap.PixelFormat(), ie16g);
        EXPECT_EQ(Samples(r->Bitmap), c.Expected);
    }
}

TEST(DicomRead, NativeEightBitAndColour) {
    struct TCase {
        const char* Name;
        Bytes File;
        TIEPixelFormat Format;
        std::vector<int> Expected;
    };
    std::vector<TCase> cases;
    {
        // 6 bits stored: moved up by 2 bits (x 4); a bit above them is dropped; no window
        // or stretch for native 8-bit gray.
        TDicomFile f(kExplicitLittle);
        f.Image(1, 3, 8, 6).Text(0x0028, 0x1050, "DS", "10").Text(0x0028, 0x1051, "DS", "2");
        cases.push_back({"8-bit, 6 stored", f.Pixels({1, 63, 0x41, 0}, "OB").Data, ie8g, {4, 252, 4}});
    }
    {
        TDicomFile f(kExplicitLittle);
        f.Image(1, 2, 8, 8, 1, "MONOCHROME1");
        cases.push_back({"8-bit MONOCHROME1", f.Pixels({0x10, 0xF0}, "OB").Data, ie8g, {0xEF, 0x0F}});
    }
    {
        // 8 bits stored in 16-bit words: one sample per word.
        TDicomFile f(kExplicitLittle);
        f.Image(1, 3, 16, 8);
        cases.push_back({"8 bits in 16-bit words", f.Pixels(Words({5, 0x1FF, 200})).Data, ie8g, {5, 255, 200}});
    }
    {
        TDicomFile f(kExplicitLittle);
        f.Image(1, 2, 8, 8, 3, "RGB").Us(0x0028, 0x0006, 0);
        cases.push_back({"RGB by pixel", f.Pixels({10, 20, 30, 40, 50, 60}, "OB").Data, ie24RGB,
                         {10, 20, 30, 40, 50, 60}});
    }
    {
        TDicomFile f(kExplicitLittle);
        f.Image(1, 2, 8, 8, 3, "RGB").Us(0x0028, 0x0006, 1);
        cases.push_back({"RGB by plane", f.Pixels({10, 40, 20, 50, 30, 60}, "OB").Data, ie24RGB,
                         {10, 20, 30, 40, 50, 60}});
    }
    {
        TDicomFile f(kExplicitLittle);
        f.Image(1, 1, 8, 6, 3, "RGB").Us(0x0028, 0x0006, 0);
        cases.push_back({"RGB, 6 bits stored", f.Pixels({1, 2, 63, 0}, "OB").Data, ie24RGB, {4, 8, 252}});
    }
    {
        // Y 100, Cb 128, Cr 228: R = 100 + 1.402 * 100, G = 100 - 0.714136 * 100, B = 100.
        TDicomFile f(kExplicitLittle);
        f.Image(1, 2, 8, 8, 3, "YBR_FULL").Us(0x0028, 0x0006, 0);
        cases.push_back({"YBR_FULL", f.Pixels({100, 128, 228, 128, 128, 128}, "OB").Data, ie24RGB,
                         {240, 29, 100, 128, 128, 128}});
    }
    {
        // Big-endian OW: the bytes of each 16-bit word are swapped, 8-bit samples included.
        TDicomFile f(kExplicitBig);
        f.Image(1, 2, 8, 8, 3, "RGB").Us(0x0028, 0x0006, 0);
        cases.push_back({"big-endian OW, 8-bit", f.Pixels({20, 10, 40, 30, 60, 50}, "OW").Data, ie24RGB,
                         {10, 20, 30, 40, 50, 60}});
    }
    {
        TDicomFile f(kExplicitBig);
        f.Image(1, 2, 8, 8, 3, "RGB").Us(0x0028, 0x0006, 0);
        cases.push_back({"big-endian OB, 8-bit", f.Pixels({10, 20, 30, 40, 50, 60}, "OB").Data, ie24RGB,
                         {10, 20, 30, 40, 50, 60}});
    }
    {
        TDicomFile f(kExplicitLittle);
        f.Image(1, 1, 16, 16, 3, "RGB").Us(0x0028, 0x0006, 0);
        cases.push_back({"RGB, 16-bit", f.Pixels(Words({1000, 2000, 65535})).Data, ieRGB48, {1000, 2000, 65535}});
    }
    {
        // Tables of 4 entries from sample 1: red and green in 16-bit entries (their high
        // bytes), blue in 8-bit entries packed one per byte. Samples 1, 2, 4 and 0 take
        // entries 0, 1, 3 and (below the first) 0.
        TDicomFile f(kExplicitLittle);
        f.Image(1, 4, 8, 8, 1, "PALETTE COLOR");
        for (uint16_t e : {0x1101, 0x1102, 0x1103})
            f.Element(0x0028, e, "US", Words({4, 1, uint16_t(e == 0x1103 ? 8 : 16)}));
        f.Element(0x0028, 0x1201, "OW", Words({0x0000, 0x1000, 0x2000, 0xFF00}));
        f.Element(0x0028, 0x1202, "OW", Words({0x0100, 0x0200, 0x0300, 0x0400}));
        f.Element(0x0028, 0x1203, "OW", {5, 6, 7, 8});
        cases.push_back({"palette", f.Pixels({1, 2, 4, 0}, "OB").Data, ie24RGB,
                         {0, 1, 5, 16, 2, 6, 255, 4, 8, 0, 1, 5}});
    }
    for (TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto r = Load(c.File);
        ASSERT_FALSE(r->Aborted) << r->Reason;
        EXPECT_EQ(r->Bitmap.PixelFormat(), c.Format);
        EXPECT_EQ(Samples(r->Bitmap), c.Expected);
    }
}

// ---- encapsulated data -----------------------------------------------------------------------

namespace {

// An RLE frame: the 64-byte header, then the segments.
Bytes RleFrame(const std::vector<Bytes>& segments) {
    Bytes b(64, 0);
    b[0] = uint8_t(segments.size());
    uint32_t offset = 64;
    for (size_t i = 0; i < segments.size(); ++i) {
        for (int k = 0; k < 4; ++k)
            b[4 + 4 * i + size_t(k)] = uint8_t(offset >> (8 * k));
        offset += uint32_t(segments[i].size());
    }
    for (const Bytes& s : segments) b.insert(b.end(), s.begin(), s.end());
    return b;
}

// A 1 x 1 RGB frame in RLE: one literal byte per segment.
Bytes RleColour(uint8_t r, uint8_t g, uint8_t b) {
    return RleFrame({{0, r}, {0, g}, {0, b}});
}

Bytes RgbRleFile(const std::vector<uint32_t>& offsets, const std::vector<Bytes>& fragments, int frames) {
    TDicomFile f(kRle);
    f.Image(1, 1, 8, 8, 3, "RGB").Text(0x0028, 0x0008, "IS", std::to_string(frames));
    return f.Encapsulated(offsets, fragments).Data;
}

} // namespace

TEST(DicomRead, RleSegments) {
    struct TCase {
        const char* Name;
        int Columns, Allocated, Samples;
        std::vector<Bytes> Segments;
        std::vector<int> Expected;
    };
    const TCase cases[] = {
        // 0, 10, 20, 30 as literals; the gray mapping stretches them over 0..255.
        {"8-bit literals", 4, 8, 1, {{3, 0, 10, 20, 30}}, {0, 85, 170, 255}},
        // 7 three times (control -2), then 9: stretched to 0, 0, 0, 255.
        {"8-bit repeat", 4, 8, 1, {{0xFE, 7, 0, 9}}, {0, 0, 0, 255}},
        // High bytes, then low bytes: 0x0100, 0x0000, 0x0200 -> 256, 0, 512.
        {"16-bit", 3, 16, 1, {{2, 1, 0, 2}, {0xFE, 0}}, {32767, 0, 65535}},
        // A no-op control byte (-128) between runs.
        {"no-op control", 2, 8, 1, {{0x80, 0, 0, 0x80, 0, 4}}, {0, 255}},
        {"RGB", 2, 8, 3, {{1, 1, 2}, {1, 3, 4}, {0xFF, 5}}, {1, 3, 5, 2, 4, 5}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDicomFile f(kRle);
        f.Image(1, c.Columns, c.Allocated, c.Allocated, c.Samples, c.Samples == 3 ? "RGB" : "MONOCHROME2");
        auto r = Load(f.Encapsulated({}, {RleFrame(c.Segments)}).Data);
        ASSERT_FALSE(r->Aborted) << r->Reason;
        EXPECT_EQ(Samples(r->Bitmap), c.Expected);
    }
}

TEST(DicomRead, FrameChoice) {
    const std::vector<Bytes> frames = {RleColour(10, 0, 0), RleColour(20, 0, 0), RleColour(30, 0, 0)};
    const uint32_t size = uint32_t(frames[0].size()) + 8;
    struct TCase {
        const char* Name;
        std::vector<uint32_t> Offsets;
        int Frames;
        int32_t Index;
        int Red;
        int32_t IndexAfter;
    };
    const TCase cases[] = {
        {"offset table, frame 2", {0, size, 2 * size}, 3, 1, 20, 1},
        {"offset table, index beyond the frames", {0, size, 2 * size}, 3, 5, 30, 2},
        {"offset table, negative index", {0, size, 2 * size}, 3, -4, 10, 0},
        {"no offset table, frame 2", {}, 3, 1, 20, 1},
        {"no offset table, index beyond the frames", {}, 3, 5, 30, 2},
        // The data set names more frames than there are: the last one there is.
        {"more frames named than stored", {}, 9, 5, 30, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto r = Load(RgbRleFile(c.Offsets, frames, c.Frames), c.Index);
        ASSERT_FALSE(r->Aborted) << r->Reason;
        EXPECT_EQ(Samples(r->Bitmap), (std::vector<int>{c.Red, 0, 0}));
        EXPECT_EQ(r->Params.ImageIndex, c.IndexAfter);
        EXPECT_EQ(r->Params.TiffImageIndex, c.IndexAfter);
        EXPECT_EQ(r->Params.ImageCount, c.Frames);
    }
}

// Baseline JPEG goes through the JPEG codec: a datastream split over two fragments gives
// what the codec gives for it whole, then the gray mapping.
TEST(DicomRead, BaselineJpegInFragments) {
    TIEBitmap source(16, 8, ie24RGB);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) std::memset(source.Scanline(y) + 3 * x, 40 + x * 8 + y, 3);
    TIOParamsVals params;
    params.JpegQuality = 100;
    params.JpegColorSpace = 1; // gray
    TMemoryStream jpeg;
    TIEProgressRecord progress;
    JpegWriteStream(jpeg, source, params, progress);
    const Bytes& data = jpeg.Data();

    TIEBitmap whole;
    TIOParamsVals p;
    TMemoryViewStream s(data.data(), data.size());
    JpegReadStream(s, nullptr, whole, true, -1, false, false, false, false, false, progress, p);
    ASSERT_EQ(whole.PixelFormat(), ie8g);
    std::vector<int> expected = Samples(whole);
    const auto [lo, hi] = std::minmax_element(expected.begin(), expected.end());
    const int low = *lo, high = *hi;
    for (int& v : expected) v = (v - low) * 255 / (high - low);

    TDicomFile f(kBaseline);
    f.Image(8, 16, 8, 8);
    const size_t half = data.size() / 2;
    auto r = Load(f.Encapsulated({}, {Bytes(data.begin(), data.begin() + ptrdiff_t(half)),
                                      Bytes(data.begin() + ptrdiff_t(half), data.end())})
                      .Data);
    ASSERT_FALSE(r->Aborted) << r->Reason;
    EXPECT_EQ(Samples(r->Bitmap), expected);
}

// A lossless JPEG datastream worked out by hand: 4 x 2, 8 bits, predictor 1 and a restart
// interval of one row. Huffman codes 00, 01, 10, 11 for difference sizes 0, 1, 2, 5.
// Row 0 (100 101 99 99): 100 - 128 = -28 (11 00011), +1 (01 1), -2 (10 01), 0 (00).
// Row 1 after the restart starts from 128 again (130 130 131 129): +2 (10 10), 0 (00),
// +1 (01 1), -2 (10 01), padded with ones.
TEST(DicomRead, LosslessJpegRestartIntervals) {
    const Bytes jpeg = {0xFF, 0xD8,                                                    // SOI
                        0xFF, 0xC4, 0x00, 0x17, 0x00, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        0,    1,    2,    5,                                           // DHT
                        0xFF, 0xC3, 0x00, 0x0B, 8, 0, 2, 0, 4, 1, 1, 0x11, 0,          // SOF3
                        0xFF, 0xDD, 0x00, 0x04, 0x00, 0x04,                            // DRI
                        0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 1, 0, 0,                   // SOS
                        0xC6, 0xE4, 0xFF, 0xD0, 0xA1, 0xCF, 0xFF, 0xD9};
    TDicomFile f(kLossless);
    f.Image(2, 4, 8, 8);
    auto r = Load(f.Encapsulated({}, {jpeg}).Data);
    ASSERT_FALSE(r->Aborted) << r->Reason;
    // Stretched from 99..131 to 0..255: trunc((v - 99) * 255 / 32).
    EXPECT_EQ(Samples(r->Bitmap), (std::vector<int>{7, 15, 0, 0, 247, 247, 255, 239}));
}

// dcmtk's lossless JPEG (each predictor, a point transform, fragments, several frames) and
// RLE encodings of pydicom-written sources: each decodes to its source's samples.
TEST(DicomRead, LosslessAndRleFixturesGiveTheirSources) {
    struct TCase {
        std::string File, Source;
        int Frame = 0;
        int DroppedBits = 0; // the point transform's
    };
    std::vector<TCase> cases;
    for (const char* src : {"gray8", "gray16", "rgb8"}) {
        for (int sv = 1; sv <= 7; ++sv)
            cases.push_back({std::string(src) + "-ljpeg-sv" + std::to_string(sv) + ".dcm", std::string(src) + ".dcm"});
        cases.push_back({std::string(src) + "-rle.dcm", std::string(src) + ".dcm"});
    }
    cases.push_back({"gray16-ljpeg-pt2.dcm", "gray16.dcm", 0, 2});
    cases.push_back({"gray16-ljpeg-fragments.dcm", "gray16.dcm"});
    for (const char* multi : {"frames16-ljpeg.dcm", "frames16-ljpeg-no-table.dcm", "frames16-rle.dcm",
                              "frames16-rle-no-table.dcm"})
        for (int frame = 0; frame < 3; ++frame) cases.push_back({multi, "frames16.dcm", frame});

    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File + " frame " + std::to_string(c.Frame));
        auto source = LoadFixture(c.Source);
        ASSERT_FALSE(source->Aborted) << source->Reason;
        auto r = LoadFixture(c.File, c.Frame);
        ASSERT_FALSE(r->Aborted) << r->Reason;
        EXPECT_EQ(r->Bitmap.PixelFormat(), source->Bitmap.PixelFormat());
        EXPECT_EQ(r->Params.ImageIndex, c.Frame);
        if (c.DroppedBits == 0 && c.Frame == 0) {
            EXPECT_EQ(Samples(r->Bitmap), Samples(source->Bitmap));
            continue;
        }
        // The source's own frame, or its samples without the bits the transform dropped,
        // through the same gray mapping.
        const Bytes raw = ReadFile(std::string(TW_SOURCE_DIR) + "/tests/data/dicom/good/" + c.Source);
        const int w = source->Params.Width, h = source->Params.Height;
        const size_t frameBytes = size_t(w) * size_t(h) * 2;
        // The pixel data ends the file: frame k starts (frames - k) frame sizes before the end.
        const size_t frames = size_t(source->Params.ImageCount);
        ASSERT_GE(raw.size(), frameBytes * frames);
        const size_t start = raw.size() - frameBytes * (frames - size_t(c.Frame));
        std::vector<uint16_t> samples;
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
            const uint16_t v = uint16_t(raw[start + 2 * i] | (raw[start + 2 * i + 1] << 8));
            samples.push_back(uint16_t(v >> c.DroppedBits << c.DroppedBits));
        }
        TDicomFile f(kExplicitLittle);
        f.Image(h, w, 16, source->Params.BitsPerSample);
        auto expected = Load(f.Pixels16(samples).Data);
        EXPECT_EQ(Samples(r->Bitmap), Samples(expected->Bitmap));
    }
}

// ---- refusals ----------------------------------------------------------------------------------

TEST(DicomRead, BadAndUnsupportedDataFailWithAReason) {
    struct TCase {
        std::string Name;
        Bytes File;
        std::string Reason; // a part of it
    };
    std::vector<TCase> cases;
    {
        TDicomFile f(kExplicitLittle);
        f.Image(1, 1, 8, 8);
        Bytes b = f.Data;
        // (0009,1010) OB declaring 4 GiB - 2 bytes.
        b.insert(b.end(), {0x09, 0x00, 0x10, 0x10, 'O', 'B', 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 2});
        cases.push_back({"element of 4 GiB", b, "declares 4294967294 bytes, 2 remain"});
    }
    {
        TDicomFile f(kExplicitLittle);
        for (int i = 0; i < 1000; ++i) f.Element(0x0040, 0x0260, "SQ", {}, true).Item();
        cases.push_back({"sequences nested 1000 deep", f.Data, "sequences nest deeper than 100 levels"});
    }
    cases.push_back({"no pixel data", TDicomFile(kExplicitLittle).Image(1, 1, 8, 8).Data,
                     "the file holds no pixel data"});
    {
        TDicomFile f(kExplicitLittle);
        f.Image(1, 1, 8, 8).Text(0x0028, 0x0008, "IS", "three");
        cases.push_back({"number of frames", f.Pixels({1}, "OB").Data, "number of frames \"three\" is not"});
    }
    {
        TDicomFile f(kExplicitLittle);
        f.Image(2, 2, 16, 16);
        cases.push_back({"native data ends early", f.Pixels(Words({1, 2, 3})).Data,
                         "the image needs 8 bytes, 6 are there"});
    }
    {
        TDicomFile f(kExplicitLittle);
        f.Image(1, 1, 8, 8);
        Bytes b = f.Data;
        b.resize(b.size() - 3);
        cases.push_back({"cut inside an element header", b, "inside the element header"});
    }
    for (const auto& [syntax, name] : std::vector<std::pair<std::string, std::string>>{
             {"1.2.840.10008.1.2.4.80", "JPEG-LS"},
             {"1.2.840.10008.1.2.4.90", "JPEG 2000"},
             {"1.2.840.10008.1.2.4.91", "JPEG 2000"}}) {
        TDicomFile f(syntax);
        f.Image(1, 1, 8, 8).Encapsulated({}, {{1, 2}});
        cases.push_back({"transfer syntax " + syntax, f.Data, syntax + " (" + name + ") is not supported"});
    }
    {
        TDicomFile f("1.2.840.10008.1.2.1.99");
        cases.push_back({"deflated", f.Image(1, 1, 8, 8).Data, "deflated transfer syntax"});
    }
    {
        TDicomFile f("1.2.3.4");
        cases.push_back({"encapsulated, unknown syntax", f.Image(1, 1, 8, 8).Encapsulated({}, {{1}}).Data,
                         "names no compression"});
    }
    {
        TDicomFile f(kExplicitLittle);
        cases.push_back({"32 bits allocated", f.Image(1, 1, 32, 32).Pixels({1, 2, 3, 4}).Data,
                         "32 bits allocated per sample"});
    }
    {
        TDicomFile f(kExplicitLittle);
        cases.push_back({"1 bit allocated", f.Image(8, 1, 1, 1).Pixels({1, 2}).Data, "1 bits allocated"});
    }
    {
        TDicomFile f(kExplicitLittle);
        cases.push_back({"4 samples", f.Image(1, 1, 8, 8, 4, "ARGB").Pixels({1, 2, 3, 4}).Data,
                         "4 samples per pixel"});
    }
    {
        TDicomFile f(kExplicitLittle);
        cases.push_back({"YBR_FULL_422 native", f.Image(1, 2, 8, 8, 3, "YBR_FULL_422").Pixels({1, 2, 3, 4}).Data,
                         "YBR_FULL_422 with 8-bit samples is not supported"});
    }
    {
        TDicomFile f(kExplicitLittle);
        cases.push_back({"no columns", f.Image(1, 0, 8, 8).Pixels({1, 2}).Data, "has no pixels"});
    }
    {
        // 16000 x 16000 within the pixel limit, with 2 bytes of data.
        TDicomFile f(kExplicitLittle);
        cases.push_back({"huge native image", f.Image(16000, 16000, 8, 8).Pixels({1, 2}).Data,
                         "the image needs 256000000 bytes, 2 are there"});
    }
    {
        TDicomFile f(kExplicitLittle);
        cases.push_back({"beyond the limits", f.Image(65535, 65535, 8, 8).Pixels({1, 2}).Data,
                         "exceeds the limit"});
    }
    {
        TDicomFile f(kRle);
        f.Image(16000, 16000, 8, 8).Encapsulated({}, {RleFrame({{0x81, 0}})});
        cases.push_back({"huge RLE image", f.Data, "the RLE data ends early: segment 1 holds 2 bytes"});
    }
    {
        TDicomFile f(kRle);
        f.Image(1, 4, 8, 8).Encapsulated({}, {RleFrame({{0xFE, 7}})});
        cases.push_back({"RLE segment ends early", f.Data, "the RLE data ends early, in segment 1"});
    }
    {
        TDicomFile f(kRle);
        f.Image(1, 1, 16, 16).Encapsulated({}, {RleFrame({{0, 1}})});
        cases.push_back({"too few RLE segments", f.Data, "1 segments, the image needs 2"});
    }
    {
        // An offset table whose entry does not lead to an item.
        TDicomFile f(kRle);
        f.Image(1, 1, 8, 8, 3, "RGB");
        cases.push_back({"offset into a fragment", f.Encapsulated({4}, {RleColour(1, 2, 3)}).Data,
                         "frame 1 does not start with an item"});
    }
    {
        TDicomFile f(kRle);
        f.Image(1, 1, 8, 8, 3, "RGB");
        Bytes b = f.Encapsulated({}, {RleColour(1, 2, 3)}).Data;
        b.resize(b.size() - 20); // inside the fragment
        cases.push_back({"fragment cut short", b, "a fragment declares"});
    }
    {
        // The hand-made datastream of LosslessJpegRestartIntervals without its second row.
        const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x17, 0x00, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0,    0,    0,    0,    0,    1,    2,    5, 0xFF, 0xC3, 0x00, 0x0B, 8, 0, 2,
                            0,    4,    1,    1,    0x11, 0,    0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 1, 0, 0,
                            0xC6, 0xE4, 0xFF, 0xD9};
        TDicomFile f(kLossless);
        cases.push_back({"lossless JPEG ends early", f.Image(2, 4, 8, 8).Encapsulated({}, {jpeg}).Data,
                         "lossless JPEG: the data ends early"});
    }
    {
        TDicomFile f(kLossless);
        const Bytes dct = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 8, 0, 1, 0, 1, 1, 1, 0x11, 0, 0xFF, 0xD9};
        cases.push_back({"DCT data in a lossless syntax", f.Image(1, 1, 8, 8).Encapsulated({}, {dct}).Data,
                         "DCT-coded"});
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto r = Load(c.File);
        EXPECT_TRUE(r->Aborted);
        EXPECT_NE(r->Reason.find(c.Reason), std::string::npos) << r->Reason;
        EXPECT_EQ(r->Reason.rfind("DICOM: ", 0), 0u) << r->Reason;
    }
}

// ---- through the program ------------------------------------------------------------------------

// Into the host's device bitmap a 16-bit image arrives as 24-bit gray, by its high bytes.
TEST(DicomRead, IntoTheHostsDeviceBitmap) {
    TempDir dir;
    const std::string path = dir.file("gray.dcm");
    WriteFile(path, Gray16Row({0, 100, 25}));
    TImageHost host;
    host.IO().LoadFromFile(path);
    ASSERT_FALSE(host.IO().Aborted) << host.IO().AbortReason;
    TIEBitmap& b = host.Bitmap();
    ASSERT_EQ(b.PixelFormat(), ie24RGB);
    // 0, 65535, 16383 after the stretch.
    EXPECT_EQ(Samples(b), (std::vector<int>{0, 0, 0, 255, 255, 255, 63, 63, 63}));
    EXPECT_EQ(host.IO().Params.FileType, ioDICOM);
}

TEST(DicomProgram, ConvertsAndFailsCleanly) {
    TempDir dir;
    const std::string out = dir.file("out.png");
    // Without preamble the file is found by its extension.
    TDicomFile bare = TDicomFile::Bare(false);
    const std::string plain = dir.file("plain.dcm");
    WriteFile(plain, bare.Image(1, 2, 8, 8).Pixels({7, 9}, "OB").Data);
    RunResult r = RunTarnwick({plain, "-O" + out});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(fs::exists(out));

    fs::remove(out);
    const std::string broken = dir.file("broken.dcm");
    TDicomFile f(kExplicitLittle);
    WriteFile(broken, f.Image(2, 2, 16, 16).Pixels(Words({1, 2, 3})).Data);
    r = RunTarnwick({broken, "-O" + out});
    EXPECT_EQ(r.exitCode, 99) << r.out;
    EXPECT_NE(r.out.find("Cannot load"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("DICOM: the pixel data ends early"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(out));
}

// ---- the corpus's gray images against the rule ------------------------------------------------

namespace {

// An 8-bit binary PGM as written by tests/data/dicom/reference_gray.py.
bool ReadPgm(const std::string& path, int& width, int& height, Bytes& pixels) {
    const Bytes b = ReadFile(path);
    int max = 0, consumed = 0;
    if (b.size() < 3 || std::sscanf(reinterpret_cast<const char*>(b.data()), "P5 %d %d %d%n", &width, &height, &max,
                                    &consumed) != 3)
        return false;
    const size_t start = size_t(consumed) + 1, n = size_t(width) * size_t(height);
    if (max != 255 || b.size() < start + n) return false;
    pixels.assign(b.begin() + ptrdiff_t(start), b.begin() + ptrdiff_t(start + n));
    return true;
}

} // namespace

// Every gray image of the corpus that loads comes out as the rule makes it from the
// samples that pydicom (and dcmtk, for lossless JPEG) decode: the window of the file where
// there is one, which the corpus's own references do not apply.
TEST(DicomCorpus, GrayImagesFollowTheRule) {
    const std::string corpus = CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << "conformance corpus not present";
    if (std::system("/usr/bin/python3 -c 'import numpy, pydicom' 2>/dev/null") != 0 ||
        std::system("dcmdjpeg --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-pydicom or dcmtk not installed";
    const std::string script = std::string(TW_SOURCE_DIR) + "/tests/data/dicom/reference_gray.py";
    TempDir dir;
    int compared = 0;
    for (const TTsvRow& row : ReadTsv(corpus + "/MANIFEST.tsv")) {
        if (row.at("format") != "dicom" || row.at("expect") == "broken") continue;
        const std::string path = corpus + "/" + row.at("file");
        SCOPED_TRACE(path);
        TImageIO io;
        io.LoadFromFile(path);
        TIEBitmap& b = io.Bitmap();
        if (io.Aborted || (b.PixelFormat() != ie8g && b.PixelFormat() != ie16g)) continue;
        const std::string pgm = dir.file("expected.pgm");
        ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + path + "' '" + pgm + "'").c_str()), 0);
        int w = 0, h = 0;
        Bytes expected;
        ASSERT_TRUE(ReadPgm(pgm, w, h, expected));
        ASSERT_EQ(w, b.Width());
        ASSERT_EQ(h, b.Height());
        int differing = 0, first = -1;
        const std::vector<int> ours = Samples(b);
        const int shift = b.PixelFormat() == ie16g ? 8 : 0;
        for (size_t i = 0; i < expected.size(); ++i)
            if ((ours[i] >> shift) != expected[i] && differing++ == 0) first = int(i);
        EXPECT_EQ(differing, 0) << "first at sample " << first << ": ours " << (ours[size_t(first)] >> shift)
                                << ", expected " << int(expected[size_t(first)]);
        std::printf("[ rule ] %-55s %s %4d x %-4d %d differing\n", row.at("file").c_str(),
                    b.PixelFormat() == ie16g ? "16-bit" : " 8-bit", w, h, differing);
        ++compared;
    }
    EXPECT_GE(compared, 10);
}

// A file cut inside its pixel data fails through the program with a reason that says the
// data ends early and leaves no output; the same file with bytes after its end converts.
TEST(DicomProgram, CutsInsideThePixelDataFailAndTrailingBytesDoNot) {
    TempDir dir;
    for (const char* name : {"gray16.dcm", "rgb8.dcm", "gray16-rle.dcm", "rgb8-rle.dcm", "gray16-ljpeg-sv1.dcm",
                             "gray16-ljpeg-fragments.dcm"}) {
        SCOPED_TRACE(name);
        const Bytes whole = ReadFile(std::string(TW_SOURCE_DIR) + "/tests/data/dicom/good/" + name);
        const std::string out = dir.file("out.png");
        // The pixel data is the last element and most of each file.
        for (int percent : {40, 70, 95}) {
            SCOPED_TRACE(std::to_string(percent) + "% of the file");
            const std::string cut = dir.file("cut.dcm");
            WriteFile(cut, Bytes(whole.begin(), whole.begin() + ptrdiff_t(whole.size() * size_t(percent) / 100)));
            const RunResult r = RunTarnwick({cut, "-O" + out});
            EXPECT_EQ(r.exitCode, 99) << r.out;
            EXPECT_NE(r.out.find("Cannot load"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("ends early"), std::string::npos) << r.out;
            EXPECT_FALSE(fs::exists(out));
        }
        Bytes longer = whole;
        for (int i = 0; i < 300; ++i) longer.push_back(uint8_t(i * 37));
        const std::string padded = dir.file("padded.dcm");
        WriteFile(padded, longer);
        const RunResult r = RunTarnwick({padded, "-O" + out});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_TRUE(fs::exists(out));
        fs::remove(out);
    }
}
