// A run killed while it writes its output leaves nothing behind: not the half-written
// file, not a temporary file, and the old target untouched.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/helpers.h"

using namespace twtest;
namespace fs = std::filesystem;

namespace {

// A 24-bit BMP of w x h pixels with varied content (so that its PNG takes a while).
std::vector<uint8_t> BigBmp(int w, int h) {
    const uint32_t stride = uint32_t((w * 3 + 3) & ~3), size = 54 + stride * uint32_t(h);
    std::vector<uint8_t> f(size, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    f[26] = 1;
    f[28] = 24;
    uint32_t x = 12345;
    for (size_t i = 54; i < f.size(); ++i) {
        x = x * 1103515245u + 12345u;
        f[i] = uint8_t((x >> 16) & 0x3F) + uint8_t(i % 97);
    }
    return f;
}

// Whether the process has a file open for writing in folder that has no name there yet
// (an unnamed file shows as "<folder>/#<inode> (deleted)") or a temporary name.
bool WritingInto(pid_t pid, const fs::path& folder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (ec || target.rfind(folder.string(), 0) != 0) continue;
        if (target.find("(deleted)") != std::string::npos || target.find(".tmp") != std::string::npos) return true;
    }
    return false;
}

} // namespace

TEST(SafeSave, AKilledRunLeavesOnlyTheOldTarget) {
    TempDir dir;
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    const std::string input = dir.file("big.bmp");
    WriteFile(input, BigBmp(3000, 2000));
    const std::string target = (out / "big.png").string();
    WriteFile(target, std::string("the old target"));

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        const std::string exe = TW_EXE_PATH, o = "-O" + target;
        execl(exe.c_str(), exe.c_str(), input.c_str(), o.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    bool caught = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!caught && std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) break; // finished before it was caught
        caught = WritingInto(pid, out);
        if (!caught) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (caught) {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
    }
    ASSERT_TRUE(caught) << "the run ended before it was seen writing";

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"big.png"});
    const auto kept = ReadFile(target);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the old target");
}
