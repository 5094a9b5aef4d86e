// The shipped language file (data/English.lng): every text it holds is a line the program
// really prints, so installing it changes nothing the program prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>

#include "cli/language.h"
#include "tests/helpers.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

// The table starts as kLanguageStrings empty strings and is filled from the "Strings" section of
// the shipped file. Entries the loader leaves alone stay empty, and the coverage loop at the end
// of the second test skips empty entries.
std::vector<std::string> ShippedTexts() {
    std::vector<std::string> table(kLanguageStrings);
    LoadLanguageStrings(table, kLanguageStrings - 1, std::string(TW_SOURCE_DIR) + "/data/English.lng", "Strings");
    return table;
}

// Splits the output at each "\r\n". Text after the last one is dropped, so "a\r\nb\r\nc" gives
// {"a", "b"}, and output without any CRLF gives no lines.
std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = out.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(out.substr(start, end - start));
    return lines;
}

// True when line is the text with each "%s" replaced by the next value; a value left
// empty (nullopt) stands for any text.
bool Matches(const std::string& text, const std::vector<std::optional<std::string>>& values, const std::string& line) {
    // Cut the text at each "%s": "Saved %s to %s" gives "Saved ", " to " and "". There is always
    // one part more than there are placeholders.
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t p; (p = text.find("%s", start)) != std::string::npos; start = p + 2)
        parts.push_back(text.substr(start, p - start));
    parts.push_back(text.substr(start));
    // A row that gives a different number of values than the text has placeholders never matches.
    if (parts.size() != values.size() + 1) return false;
    size_t at = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (line.compare(at, parts[i].size(), parts[i]) != 0) return false;
        at += parts[i].size();
        // After the last fixed part the line must end exactly here, so any trailing text fails the
        // match.
        if (i == values.size()) return at == line.size();
        if (values[i]) {
            if (line.compare(at, values[i]->size(), *values[i]) != 0) return false;
            at += values[i]->size();
        } else {
            // Any text, up to where the rest can still match (the rest is fixed text here).
            const std::string& rest = parts[i + 1];
            // Only the last value may be left open; it jumps to where the fixed tail must begin.
            // For text "A %s." and line "A foo.", at goes from 2 to 5, and the next pass checks
            // "." there and ends at 6, the line's length.
            if (i + 1 != values.size() || line.size() < at + rest.size()) return false;
            at = line.size() - rest.size();
        }
    }
    // Not reached: parts holds values.size() + 1 entries, so the last pass always returns above.
    return false;
}

} // namespace

// With no arguments the program exits with 1, and its whole output is text 0 followed by one CRLF.
TEST(LanguageFile, UsageTextIsTheProgramsOwn) {
    const auto texts = ShippedTexts();
    const auto r = twtest::RunTarnwick({});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(texts[0] + "\r\n", r.out);
}

TEST(LanguageFile, EveryTextIsALineTheProgramPrints) {
    const auto texts = ShippedTexts();
    twtest::TempDir dir;
    const std::string in = dir.file("in.jpg"); // 640 x 480
    fs::copy_file(std::string(TW_SOURCE_DIR) + "/samples/sample.jpg", in);
    // A file holding only the four bytes of a JPEG start-of-image marker and an APP0 marker: it
    // looks like a JPEG but ends at once, and the "broken input" row expects text 26 for it.
    twtest::WriteFile(dir.file("broken.jpg"), std::string("\xFF\xD8\xFF\xE0", 4));
    const std::string out = dir.file("out.png"), outBmp = dir.file("out.bmp");
    const std::string exe = TW_EXE_PATH;

    struct Expect {
        int index;
        std::vector<std::optional<std::string>> values;
    };
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::vector<Expect> expect;
    } rows[] = {
        {"too many arguments", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}, {{1, {}}}},
        {"crop, quarter turn",
         {in, "-O" + out, "-P1", "-W40", "-H30", "-D90"},
         {{2, {exe + " " + in + " -O" + out + " -P1 -W40 -H30 -D90"}},
          {9, {}},
          {12, {}},
          {17, {}},
          {22, {"40", "30"}},
          {25, {out}}}},
        {"stretch, mirror",
         {in, "-O" + outBmp, "-P2", "-W20", "-H10", "-F2", "-R"},
         {{10, {}}, {13, {}}, {15, {}}, {20, {}}, {23, {"20", "10"}}, {25, {outBmp}}}},
        // 640 x 480 into a 60 x 60 box: the shorter side becomes 60, the other 640 * 60 / 480.
        {"fit, upside down",
         {in, "-O" + out, "-P3", "-W60", "-H60", "-F3", "-V"},
         {{11, {}}, {14, {}}, {16, {}}, {21, {}}, {24, {"80", "60"}}}},
        {"half turn", {in, "-O" + out, "-D180"}, {{19, {}}}},
        {"three quarter turn", {in, "-O" + out, "-D270"}, {{18, {}}}},
        {"no rotation value", {in, "-O" + out, "-D45"}, {{8, {}}}},
        {"output extension", {in, "-O" + dir.file("out.jpeg")}, {{3, {dir.file("out.jpeg")}}}},
        {"missing input", {dir.file("none.jpg"), "-O" + out}, {{4, {dir.file("none.jpg")}}}},
        {"missing folder", {in, "-O" + dir.file("no/out.png")}, {{5, {dir.file("no/out.png")}}}},
        {"resize mode", {in, "-O" + out, "-P4"}, {{6, {}}}},
        {"filter", {in, "-O" + out, "-F4"}, {{7, {}}}},
        {"broken input", {dir.file("broken.jpg"), "-O" + out}, {{26, {std::nullopt}}}},
        {"over the input", {in}, {{25, {dir.path().string() + "/"}}}},
    };
    // An index counts as covered as soon as a row expects it, whether or not its line was found. A
    // missing line fails at the EXPECT inside the loop instead.
    std::set<int> covered;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto r = twtest::RunTarnwick(row.args);
        const auto lines = Lines(r.out);
        for (const auto& e : row.expect) {
            SCOPED_TRACE("text " + std::to_string(e.index) + ": " + texts[size_t(e.index)]);
            covered.insert(e.index);
            bool found = false;
            for (const auto& line : lines)
                found = found || Matches(texts[size_t(e.index)], e.values, line);
            EXPECT_TRUE(found) << r.out;
        }
    }
    // The file holds no text that the rows above have not seen printed.
    for (size_t i = 1; i < texts.size(); ++i) {
        // Index 0 is left to the usage test, and empty entries are skipped.
        if (texts[i].empty()) continue;
        EXPECT_TRUE(covered.count(int(i))) << "text " << i << " is never checked: " << texts[i];
    }
}
