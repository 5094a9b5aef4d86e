// Loading ahead: with more than one thread the program lets processing and saving start
// on the rows a reader has already decoded. The files must be the bytes a one-thread run
// writes, and a load that fails, however late, must fail the run without leaving a file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "image/bitmap.h"
#include "image/rowgate.h"
#include "io/imageio.h"
#include "tests/geometry_helpers.h"
#include "tests/helpers.h"

using namespace tw;
using twtest::ReadFile;
using twtest::RunTarnwick;
using twtest::TempDir;
using twtest::WriteFile;

namespace {

namespace fs = std::filesystem;

TEST(RowGate, RowsArriveAndFailuresReachEveryWaiter) {
    {
        TIERowGate gate;
        gate.SetRows(100);
        std::atomic<int> seen{0};
        std::thread consumer([&] {
            for (int r = 1; r <= 100; ++r) {
                gate.Await(r);
                seen = r;
            }
        });
        for (int r = 1; r <= 100; ++r) gate.Publish(r);
        // The rows before the last are there at once; the last row, like the whole image,
        // only once the reader has ended well.
        while (seen < 99) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(seen, 99);
        EXPECT_FALSE(gate.Ended());
        gate.Close(true);
        consumer.join();
        EXPECT_EQ(seen, 100);
        EXPECT_NO_THROW(gate.AwaitAll());
    }
    {
        TIERowGate gate;
        gate.SetRows(100);
        gate.Publish(40);
        std::thread reader([&] { gate.Close(false); });
        EXPECT_THROW(gate.Await(41), EIERowsMissing);
        reader.join();
        EXPECT_NO_THROW(gate.Await(40)); // rows that did arrive stay usable
        EXPECT_THROW(gate.AwaitAll(), EIERowsMissing);
    }
    {
        // All rows published, then the reader failed (a bad checksum at the end): the
        // image is not complete.
        TIERowGate gate;
        gate.SetRows(10);
        gate.Publish(10);
        gate.Close(false);
        EXPECT_THROW(gate.AwaitAll(), EIERowsMissing);
    }
}

// ---- PNG files for the program ----------------------------------------------------------

struct TChunk {
    std::string Type;
    std::vector<uint8_t> Data;
};

std::vector<TChunk> SplitChunks(const std::vector<uint8_t>& png) {
    std::vector<TChunk> chunks;
    for (size_t p = 8; p + 12 <= png.size();) {
        const uint32_t n = uint32_t(png[p]) << 24 | uint32_t(png[p + 1]) << 16 | uint32_t(png[p + 2]) << 8 | png[p + 3];
        chunks.push_back({std::string(png.begin() + long(p) + 4, png.begin() + long(p) + 8),
                          std::vector<uint8_t>(png.begin() + long(p) + 8, png.begin() + long(p) + 8 + n)});
        p += 12 + n;
    }
    return chunks;
}

std::vector<uint8_t> JoinChunks(const std::vector<TChunk>& chunks) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const TChunk& c : chunks) {
        const uint32_t n = uint32_t(c.Data.size());
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(n >> s));
        const size_t typeAt = out.size();
        out.insert(out.end(), c.Type.begin(), c.Type.end());
        out.insert(out.end(), c.Data.begin(), c.Data.end());
        const uint32_t crc = uint32_t(crc32(0, out.data() + typeAt, uInt(out.size() - typeAt)));
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(crc >> s));
    }
    return out;
}

// A 1200 x 900 PNG with two texts, written in several IDAT chunks; with textsLast the
// texts follow the image data, as several tools write them.
std::vector<uint8_t> MakePng(bool textsLast) {
    TempDir dir;
    TImageIO io;
    io.Bitmap().Allocate(1200, 900, ie24RGB);
    twgeo::FillDistinct(io.Bitmap(), 5);
    io.Params.PngTextKeys = {"Title", "Software"};
    io.Params.PngTextValues = {"Rows ahead", "a test"};
    const std::string path = dir.file("made.png");
    io.SaveToFile(path);
    std::vector<TChunk> chunks = SplitChunks(ReadFile(path));
    if (textsLast) {
        std::stable_partition(chunks.begin(), chunks.end(), [](const TChunk& c) { return c.Type != "tEXt"; });
        std::rotate(chunks.end() - 3, chunks.end() - 1, chunks.end()); // IEND last again
    }
    return JoinChunks(chunks);
}

bool HasText(const std::vector<uint8_t>& png, const std::string& key) {
    for (const TChunk& c : SplitChunks(png))
        if (c.Type == "tEXt" && std::string(c.Data.begin(), c.Data.end()).rfind(key + '\0', 0) == 0) return true;
    return false;
}

// Converts input with the given steps into ext with 1, 2 and 3 threads; the files must be
// the same. Returns the file.
std::vector<uint8_t> SameFileForEveryThreadCount(const TempDir& dir, const std::string& input,
                                                 const std::vector<std::string>& steps, const std::string& ext) {
    std::vector<uint8_t> first;
    for (const char* threads : {"1", "2", "3"}) {
        const std::string out = dir.file(std::string("out") + threads + ext);
        std::vector<std::string> args = {input, "-O" + out};
        args.insert(args.end(), steps.begin(), steps.end());
        const auto res = RunTarnwick(args, {std::string("TARNWICK_THREADS=") + threads});
        EXPECT_EQ(res.exitCode, 0) << res.out;
        if (res.exitCode != 0) return {};
        const auto bytes = ReadFile(out);
        if (first.empty()) first = bytes;
        else EXPECT_TRUE(bytes == first) << "TARNWICK_THREADS=" << threads;
    }
    return first;
}

TEST(LoadAhead, EveryThreadCountWritesTheSameFiles) {
    TempDir dir;
    const std::vector<std::vector<std::string>> steps = {
        {}, {"-P2", "-W500", "-H700", "-F2"}, {"-P3", "-W400", "-H300", "-F3"}, {"-P2", "-W900", "-H600", "-F1"},
        {"-D90"}, {"-P1", "-W300", "-H200"}};
    for (bool textsLast : {false, true}) {
        const std::string input = dir.file(textsLast ? "late.png" : "early.png");
        WriteFile(input, MakePng(textsLast));
        ASSERT_EQ(HasText(ReadFile(input), "Title"), true);
        for (size_t s = 0; s < steps.size(); ++s)
            for (const char* ext : {".png", ".jpg", ".bmp"}) {
                SCOPED_TRACE(std::string(textsLast ? "texts last, " : "texts first, ") + "steps " +
                             std::to_string(s) + ext);
                const auto first = SameFileForEveryThreadCount(dir, input, steps[s], ext);
                // The texts, wherever the input keeps them, reach the PNG written.
                if (std::string(ext) == ".png") {
                    EXPECT_TRUE(HasText(first, "Software"));
                }
            }
    }
}

// JPEG files of the same picture: baseline, progressive, and baseline with a comment
// between the image data and the end (met by the decoder only after the last row, so it
// is not among the kept segments however the file is read).
std::vector<uint8_t> MakeJpeg(bool progressive, bool lateComment) {
    TempDir dir;
    TImageIO io;
    io.Bitmap().Allocate(1200, 900, ie24RGB);
    twgeo::FillDistinct(io.Bitmap(), 9);
    io.Params.JpegProgressive = progressive;
    const std::string path = dir.file("made.jpg");
    io.SaveToFile(path);
    std::vector<uint8_t> bytes = ReadFile(path);
    if (lateComment) {
        const std::vector<uint8_t> com = {0xFF, 0xFE, 0, 9, 'l', 'a', 't', 'e', ' ', 'C', 'O'};
        bytes.insert(bytes.end() - 2, com.begin(), com.end());
    }
    return bytes;
}

TEST(LoadAhead, JpegInputsGiveTheSameFiles) {
    TempDir dir;
    const std::vector<std::vector<std::string>> steps = {{}, {"-P3", "-W400", "-H300", "-F3"}, {"-D270"}};
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> inputs = {
        {"baseline.jpg", MakeJpeg(false, false)},
        {"progressive.jpg", MakeJpeg(true, false)},
        {"late.jpg", MakeJpeg(false, true)}};
    for (const auto& [name, bytesIn] : inputs) {
        const std::string input = dir.file(name);
        WriteFile(input, bytesIn);
        for (size_t s = 0; s < steps.size(); ++s)
            for (const char* ext : {".jpg", ".png"}) {
                SCOPED_TRACE(std::string(name) + " steps " + std::to_string(s) + ext);
                SameFileForEveryThreadCount(dir, input, steps[s], ext);
            }
    }
}

TEST(LoadAhead, ALoadThatFailsLateFailsTheRun) {
    TempDir dir;
    const std::vector<uint8_t> good = MakePng(true);
    // Cut inside the image data.
    const std::vector<uint8_t> cut(good.begin(), good.begin() + long(good.size() * 6 / 10));
    // Every row decodes, but the stream's Adler-32 checksum is wrong (the chunk's CRC is
    // right): the end of the read fails after the last row went out.
    std::vector<TChunk> chunks = SplitChunks(good);
    auto lastData = std::find_if(chunks.rbegin(), chunks.rend(), [](const TChunk& c) { return c.Type == "IDAT"; });
    lastData->Data.back() ^= 0x5A;
    const std::vector<uint8_t> badSum = JoinChunks(chunks);
    const std::vector<uint8_t> jpeg = MakeJpeg(false, false);
    const std::vector<uint8_t> cutJpeg(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 6 / 10));
    for (const auto& [name, bytes] :
         {std::pair{"cut.png", cut}, std::pair{"badsum.png", badSum}, std::pair{"cut.jpg", cutJpeg}}) {
        const std::string input = dir.file(name);
        WriteFile(input, bytes);
        for (const std::vector<std::string>& steps :
             {std::vector<std::string>{}, std::vector<std::string>{"-P2", "-W500", "-H700", "-F2"},
              std::vector<std::string>{"-D180"}})
            for (const char* ext : {".png", ".jpg", ".bmp"})
                for (const char* threads : {"1", "2"}) {
                    SCOPED_TRACE(std::string(name) + " " + ext + " threads " + threads + " steps " +
                                 std::to_string(steps.size()));
                    const std::string out = dir.file(std::string("out") + ext);
                    std::vector<std::string> args = {input, "-O" + out};
                    args.insert(args.end(), steps.begin(), steps.end());
                    const auto res = RunTarnwick(args, {std::string("TARNWICK_THREADS=") + threads});
                    EXPECT_EQ(res.exitCode, 99) << res.out;
                    EXPECT_NE(res.out.find("Cannot load \"" + input + "\": "), std::string::npos) << res.out;
                    EXPECT_EQ(res.out.find("Save to"), std::string::npos) << res.out;
                    EXPECT_FALSE(fs::exists(out));
                    // Nothing else is left in the folder but the inputs.
                    for (const auto& e : fs::directory_iterator(dir.path()))
                        EXPECT_TRUE(e.path().filename() == "cut.png" || e.path().filename() == "badsum.png" ||
                                    e.path().filename() == "cut.jpg")
                            << e.path();
                }
    }
}

} // namespace

namespace {

// The save fails (the disk "fills up" after 1000 bytes) while the resample is still making
// the rows it writes: the run ends with the save's failure, and nothing waits for ever.
TEST(LoadAhead, ASaveThatFailsWhileTheResampleRuns) {
    TempDir dir;
    const std::string input = dir.file("in.png");
    WriteFile(input, MakePng(false));
    const std::string out = dir.file("out.png");
    for (const char* threads : {"1", "2"}) {
        SCOPED_TRACE(threads);
        const auto res = RunTarnwick({input, "-O" + out, "-P2", "-W900", "-H600", "-F2"},
                                     {std::string("TARNWICK_THREADS=") + threads}, {}, 1000);
        EXPECT_EQ(res.exitCode, 99) << res.out;
        EXPECT_NE(res.out.find("[Success] Shrink or enlarge images to the selected size.W*H 900*600"),
                  std::string::npos)
            << res.out;
        EXPECT_NE(res.out.find("Cannot save"), std::string::npos) << res.out;
        EXPECT_FALSE(fs::exists(out));
    }
}

} // namespace
