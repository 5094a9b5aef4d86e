// Start-up configuration: the configuration store, the well-known folders, the language
// file and the settings objects; and start-up of the real program with odd stores.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "cli/cdsettings.h"
#include "cli/configstore.h"
#include "cli/folders.h"
#include "cli/language.h"
#include "tests/helpers.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

// Sets environment variables for one test and puts the old values back afterwards.
class TEnvOverride {
  public:
    // For each name, records the present value or its absence, then sets or unsets it.
    TEnvOverride(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
        for (const auto& [name, value] : vars) {
            const char* old = std::getenv(name);
            // The value from getenv is copied at once, since a later setenv may overwrite the
            // storage it points to.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            Set(name, value);
        }
    }
    ~TEnvOverride() {
        // Restoring in reverse order means a name listed twice ends with the value saved first,
        // the one from before the test: for A set to 1 and then 2, A is set back to 1 and then to
        // its original.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            Set(it->first.c_str(), it->second);
    }
    // A copy would restore the same variables twice.
    TEnvOverride(const TEnvOverride&) = delete;
    TEnvOverride& operator=(const TEnvOverride&) = delete;

  private:
    static void Set(const char* name, const std::optional<std::string>& value) {
        // An empty string is set as an empty variable, unlike nullopt, which removes the variable;
        // the folder tests tell the two apart.
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string ReadText(const std::string& path) {
    const auto bytes = twtest::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Every location the configuration code looks at, inside one temporary folder.
class ConfigTest : public ::testing::Test {
  protected:
    // dir_ is declared before env_, so the temporary paths exist when env_ is built, and the
    // environment is put back before the folder is removed.
    ConfigTest()
        : env_({{"HOME", dir_.file("home")},
                {"XDG_CONFIG_HOME", dir_.file("config")},
                {"XDG_CONFIG_DIRS", dir_.file("system")},
                {"XDG_DOCUMENTS_DIR", dir_.file("docs")}}) {}

    // The store file lives under XDG_CONFIG_HOME, which the constructor points into the temporary
    // folder.
    std::string StoreFile() const { return dir_.file("config") + "/Velquist/Morvatch.reg"; }
    void WriteStore(const std::string& text) const {
        // Creates the folders first, so a test can place a store before any store object has
        // written one.
        fs::create_directories(dir_.path() / "config" / "Velquist");
        twtest::WriteFile(StoreFile(), text);
    }

    twtest::TempDir dir_;
    TEnvOverride env_;
};

} // namespace

// ---- folders --------------------------------------------------------------------------

TEST(Folders, FromTheEnvironment) {
    struct Row {
        const char* name;
        std::optional<std::string> configDirs, documents, configHome;
        std::string appData, docs, store;
    } rows[] = {
        {"all set", "/sys/a:/sys/b", "/d/docs", "/c/conf", "/sys/a", "/d/docs",
         "/c/conf/Velquist/Morvatch.reg"},
        {"none set", std::nullopt, std::nullopt, std::nullopt, "/etc/xdg", "/h/Documents",
         "/h/.config/Velquist/Morvatch.reg"},
        {"empty", "", "", "", "/etc/xdg", "/h/Documents", "/h/.config/Velquist/Morvatch.reg"},
        {"relative entries skipped, trailing slash dropped", "rel:/abs/dir/", "docs", "conf", "/abs/dir",
         "/h/Documents", "/h/.config/Velquist/Morvatch.reg"},
    };
    // With HOME at /h: the first absolute entry of XDG_CONFIG_DIRS is the app-data folder, a
    // trailing slash dropped; empty or relative values count as unset, giving /etc/xdg,
    // /h/Documents and /h/.config.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TEnvOverride env({{"HOME", "/h"},
                          {"XDG_CONFIG_DIRS", r.configDirs},
                          {"XDG_DOCUMENTS_DIR", r.documents},
                          {"XDG_CONFIG_HOME", r.configHome}});
        EXPECT_EQ(CommonAppDataFolder(), r.appData);
        // The user-parameters file sits in a Morvatch folder under the app-data folder.
        EXPECT_EQ(UserParamsPath(), r.appData + "/Morvatch/UserParams");
        EXPECT_EQ(DocumentsFolder(), r.docs);
        EXPECT_EQ(TConfigStore::DefaultFileName(), r.store);
    }
}

TEST(Folders, ProgramFolderHoldsTheRunningExecutable) {
    const std::string exe = ProgramFileName();
    ASSERT_FALSE(exe.empty());
    // equivalent compares file identity, so a path reached through symbolic links still matches
    // the running test binary.
    EXPECT_TRUE(fs::equivalent(exe, "/proc/self/exe"));
    EXPECT_EQ(ProgramFolder(), fs::path(exe).parent_path().string());
}

// ---- configuration store ----------------------------------------------------------------

TEST_F(ConfigTest, StoreRoundTripKeepsEveryKind) {
    const std::string key = "Software\\Velquist\\Morvatch\\Setting";
    // Holds a quote, a backslash, CR, LF, tab, an embedded NUL, DEL and two high bytes, all of
    // which the store's text format has to carry.
    const std::string odd =
        "quote \" backslash \\ cr\r lf\n tab\t nul" + std::string(1, '\0') + " \x7f end \xC3\xA9";
    {
        TConfigStore s(StoreFile());
        EXPECT_FALSE(s.Damaged());
        EXPECT_FALSE(s.KeyExists(key));
        s.WriteInteger(key, "Neg", -1);
        s.WriteInteger(key, "Big", 0x7fffffff);
        s.WriteString(key, "Odd", odd);
        s.WriteString(key, "Empty", "");
        s.WriteBinary(key, "Bytes", {0x00, 0xff, 0x0d, 0x0a});
        // A zero-length binary value must still read back, as an empty vector.
        s.WriteBinary(key, "NoBytes", {});
        s.WriteString(key, "name \"with\" = signs", "v");
        s.WriteString("Software\\Velquist\\Morvatch", "Language", "Deutsch");
        // Commit returns true once the file is written.
        ASSERT_TRUE(s.Commit());
    }
    TConfigStore s(StoreFile());
    EXPECT_FALSE(s.Damaged());
    // A parent key counts as existing when only keys below it were written.
    EXPECT_TRUE(s.KeyExists("Software\\Velquist"));
    // Key paths match regardless of case and a trailing backslash; value names too, as "neg" finds
    // "Neg".
    EXPECT_TRUE(s.KeyExists("software\\VELQUIST\\morvatch\\setting\\"));
    // A prefix of a key name is not a key.
    EXPECT_FALSE(s.KeyExists("Software\\Velq"));
    EXPECT_EQ(s.ReadInteger(key, "neg"), -1);
    EXPECT_EQ(s.ReadInteger(key, "Big"), 0x7fffffff);
    EXPECT_EQ(s.ReadString(key, "Odd"), odd);
    EXPECT_TRUE(s.ValueExists(key, "Empty"));
    EXPECT_EQ(s.ReadString(key, "Empty"), "");
    EXPECT_EQ(s.ReadBinary(key, "Bytes"), (std::vector<uint8_t>{0x00, 0xff, 0x0d, 0x0a}));
    EXPECT_EQ(s.ReadBinary(key, "NoBytes"), std::vector<uint8_t>{});
    EXPECT_EQ(s.ReadString(key, "name \"with\" = signs"), "v");
    EXPECT_EQ(s.ReadString("Software\\Velquist\\Morvatch", "Language"), "Deutsch");
    // No temporary files are left beside the store.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(fs::path(StoreFile()).parent_path()), fs::directory_iterator()),
        1);
}

TEST_F(ConfigTest, StoreReadsTheDocumentedFormat) {
    // A hand-written store: comment lines start with ; or #, CRLF and LF lines mix, dwords are hex
    // digits, hex bytes may be in either case, and backslashes in strings are doubled.
    WriteStore("; comment\r\n"
               "[Software\\Velquist\\Morvatch]\r\n"
               "\"Language\"=\"French.LNG\"\r\n"
               "\r\n"
               "# another comment\n"
               "[Software\\Velquist\\Morvatch\\Setting]\n"
               "\"sWidth\"=dword:00000320\n"
               "\"sHeight\"=dword:FFFFFFFF\n"
               "\"Items\"=hex:61,0D,0a\n"
               "\"Path\"=\"C:\\\\out\\\\\"\n");
    TConfigStore s(StoreFile());
    EXPECT_FALSE(s.Damaged());
    const std::string key = "Software\\Velquist\\Morvatch\\Setting";
    EXPECT_EQ(s.ReadString("Software\\Velquist\\Morvatch", "Language"), "French.LNG");
    // 0x320 = 800, and FFFFFFFF reads as a signed -1.
    EXPECT_EQ(s.ReadInteger(key, "sWidth"), 800);
    EXPECT_EQ(s.ReadInteger(key, "sHeight"), -1);
    EXPECT_EQ(s.ReadBinary(key, "Items"), (std::vector<uint8_t>{'a', '\r', '\n'}));
    // Each doubled backslash reads as one.
    EXPECT_EQ(s.ReadString(key, "Path"), "C:\\out\\");
}

TEST_F(ConfigTest, StoreReadsOfTheWrongKindFail) {
    TConfigStore s(StoreFile());
    // Value kinds are kept: a text holding digits is not an integer.
    s.WriteString("K", "Text", "12");
    s.WriteInteger("K", "Int", 12);
    EXPECT_THROW(s.ReadInteger("K", "Text"), ERegistryException);
    EXPECT_THROW(s.ReadString("K", "Int"), ERegistryException);
    EXPECT_THROW(s.ReadBinary("K", "Int"), ERegistryException);
    // A missing integer throws, while a missing string, even under a missing key, reads as empty.
    EXPECT_THROW(s.ReadInteger("K", "Missing"), ERegistryException);
    EXPECT_EQ(s.ReadString("K", "Missing"), "");
    EXPECT_EQ(s.ReadString("Missing", "Missing"), "");
    // A write replaces the value whatever its kind was.
    s.WriteInteger("K", "text", 5);
    EXPECT_EQ(s.ReadInteger("K", "Text"), 5);
}

TEST_F(ConfigTest, DamagedStoreIsReadAsFarAsPossibleAndNeverReplaced) {
    // Each row breaks the format in one way, most of them after a good value; in "value before any
    // key" the good value comes after the faulty line and must still be read.
    struct Row {
        const char* name;
        std::string text;
    } rows[] = {
        {"binary garbage", std::string("\x00\x01\xff\xfe[garbage\x00", 10)},
        {"nine digits", "[K]\n\"Good\"=dword:1\n\"a\"=dword:123456789\n"},
        {"odd hex", "[K]\n\"Good\"=dword:1\n\"a\"=hex:1\n"},
        {"trailing comma", "[K]\n\"Good\"=dword:1\n\"a\"=hex:01,\n"},
        {"unquoted name", "[K]\n\"Good\"=dword:1\na=\"x\"\n"},
        {"open quote", "[K]\n\"Good\"=dword:1\n\"a\"=\"x\n"},
        {"unknown escape", "[K]\n\"Good\"=dword:1\n\"a\"=\"\\q\"\n"},
        {"value before any key", "\"a\"=dword:1\n[K]\n\"Good\"=dword:1\n"},
        {"unknown kind", "[K]\n\"Good\"=dword:1\n\"a\"=qword:1\n"},
        {"empty key", "[K]\n\"Good\"=dword:1\n[]\n\"a\"=dword:1\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        WriteStore(r.text);
        TConfigStore s(StoreFile());
        EXPECT_TRUE(s.Damaged());
        // Only rows that hold a Good value can check it.
        if (r.text.find("Good") != std::string::npos) {
            EXPECT_EQ(s.ReadInteger("K", "Good"), 1);
        }
        s.WriteInteger("K", "New", 1);
        // Commit refuses on a damaged store, even with a new value pending.
        EXPECT_FALSE(s.Commit());
        // The file still holds the row's exact bytes.
        EXPECT_EQ(ReadText(StoreFile()), r.text);
    }
}

TEST_F(ConfigTest, StoreThatCannotBeWritten) {
    // The configuration folder would have to be created inside a plain file.
    twtest::WriteFile(dir_.file("plain"), "x");
    // The parent of the store's folder is a plain file, so the folders cannot be created.
    TConfigStore s(dir_.file("plain") + "/Velquist/Morvatch.reg");
    // A missing store file does not count as damage.
    EXPECT_FALSE(s.Damaged());
    s.CreateKey("A\\B");
    // Commit returns false when the folder cannot be made.
    EXPECT_FALSE(s.Commit());
}

// ---- language file ----------------------------------------------------------------------

TEST_F(ConfigTest, LanguageFilePath) {
    const std::string exeFolder = dir_.file("bin");
    fs::create_directories(exeFolder);
    twtest::WriteFile(exeFolder + "/Deutsch.lng", "[Strings]\n");
    twtest::WriteFile(exeFolder + "/French.LNG", "[Strings]\n");
    const std::string keyPath = "Software\\Velquist\\Morvatch\\Language";
    // The chosen name gets .lng appended unless it already ends in .lng, in any case, as
    // French.LNG shows; a missing file, a missing or non-text value and an unreadable store all
    // lead to English.lng.
    struct Row {
        const char* name;
        std::optional<std::string> store; // store file text; nothing means no file
        std::string expected;             // file name inside exeFolder
    } rows[] = {
        {"no store", std::nullopt, "English.lng"},
        {"Deutsch", "[Software\\Velquist\\Morvatch]\n\"Language\"=\"Deutsch\"\n", "Deutsch.lng"},
        {"Deutsch.lng not doubled", "[Software\\Velquist\\Morvatch]\n\"Language\"=\"Deutsch.lng\"\n",
         "Deutsch.lng"},
        {"French.LNG unchanged", "[Software\\Velquist\\Morvatch]\n\"Language\"=\"French.LNG\"\n",
         "French.LNG"},
        {"missing file falls back", "[Software\\Velquist\\Morvatch]\n\"Language\"=\"Italiano\"\n",
         "English.lng"},
        {"key without value", "[Software\\Velquist\\Morvatch]\n", "English.lng"},
        {"value of the wrong kind", "[Software\\Velquist\\Morvatch]\n\"Language\"=dword:00000001\n",
         "English.lng"},
        {"garbage store", "\x01\x02 garbage", "English.lng"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts without a store file.
        fs::remove(StoreFile());
        if (r.store) WriteStore(*r.store);
        EXPECT_EQ(LanguageFilePath(keyPath, exeFolder), exeFolder + "/" + r.expected);
        // A trailing slash on the program folder gives the same path, with no doubled slash.
        EXPECT_EQ(LanguageFilePath(keyPath, exeFolder + "/"), exeFolder + "/" + r.expected);
    }
}

TEST_F(ConfigTest, LanguageFileBesideTheProgramThenInTheDataFolder) {
    const std::string bin = dir_.file("usr/bin"), data = dir_.file("usr/share/tarnwick");
    // The data folder is share/tarnwick under the program folder's parent: /usr/bin gives
    // /usr/share/tarnwick, / gives /share/tarnwick, and an empty folder gives an empty result.
    EXPECT_EQ(InstalledDataFolder(bin), data);
    EXPECT_EQ(InstalledDataFolder(bin + "/"), data);
    EXPECT_EQ(InstalledDataFolder("/usr/bin"), "/usr/share/tarnwick");
    EXPECT_EQ(InstalledDataFolder("/"), "/share/tarnwick");
    EXPECT_EQ(InstalledDataFolder(""), "");

    fs::create_directories(bin);
    fs::create_directories(data);
    const std::string key = "Software\\Velquist\\Morvatch\\Language";
    // Steps in order; each adds one file and states which one the program then uses.
    struct Row {
        const char* name;
        std::string store; // store text ("" for none)
        std::string create;
        std::string expected;
    } rows[] = {
        {"nothing anywhere: the name beside the program", "", "", bin + "/English.lng"},
        {"English in the data folder", "", data + "/English.lng", data + "/English.lng"},
        {"English beside the program comes first", "", bin + "/English.lng", bin + "/English.lng"},
        {"chosen language nowhere", "[Software\\Velquist\\Morvatch]\n\"Language\"=\"Deutsch\"\n", "",
         bin + "/English.lng"},
        {"chosen language in the data folder wins over English", "", data + "/Deutsch.lng", data + "/Deutsch.lng"},
        {"chosen language beside the program comes first", "", bin + "/Deutsch.lng", bin + "/Deutsch.lng"},
    };
    // Files and the store persist between rows, so the store written in the fourth row stays for
    // the last two. A chosen language is found beside the program first, then in the data folder,
    // before English is looked for in the same order; with nothing found, English beside the
    // program is returned although that file does not exist.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (!r.store.empty()) WriteStore(r.store);
        if (!r.create.empty()) twtest::WriteFile(r.create, "[Strings]\n");
        EXPECT_EQ(LanguageFilePath(key, bin), r.expected);
    }
}

TEST_F(ConfigTest, LoadLanguageStrings) {
    const std::string file = dir_.file("English.lng");
    // Starts with a byte order mark, which must be skipped for the first line to read as a
    // comment.
    twtest::WriteFile(file, "\xEF\xBB\xBF; texts\r\n"
                            "[Other]\r\n"
                            "1=from another section\r\n"
                            "[Strings]\r\n"
                            "0=Zero\r\n"
                            "12=First||Second\r\n"
                            "13 =  padded  \r\n"
                            "14=a|||b\r\n"
                            "15=\r\n"
                            "16=\"quoted\"\r\n"
                            "012=not twelve\r\n"
                            "12=second twelve\r\n"
                            "450=Last\r\n"
                            "451=Never read\r\n");
    // Filled with "keep" so entries left untouched show.
    std::vector<std::string> table(452, "keep");
    // The section name matches regardless of case; 450 is the last index read, inclusive.
    EXPECT_TRUE(LoadLanguageStrings(table, 450, file, "strings"));
    EXPECT_EQ(table[0], "Zero");
    EXPECT_EQ(table[1], "keep");
    // || turns into CR LF; neither the "012" line nor the later second "12" line replaces this
    // entry.
    EXPECT_EQ(table[12], "First\r\nSecond");
    // Keys and values are trimmed of spaces.
    EXPECT_EQ(table[13], "padded");
    // Pipes pair from the left: ||| gives CR LF and then one |.
    EXPECT_EQ(table[14], "a\r\n|b");
    // An empty value leaves the entry alone.
    EXPECT_EQ(table[15], "keep");
    // Surrounding quotes are removed.
    EXPECT_EQ(table[16], "quoted");
    EXPECT_EQ(table[450], "Last");
    // 451 lies past the last index and is not read.
    EXPECT_EQ(table[451], "keep");

    std::vector<std::string> untouched(451);
    // A missing file is not an error: true is returned and the table is unchanged.
    EXPECT_TRUE(LoadLanguageStrings(untouched, 450, dir_.file("missing.lng"), "Strings"));
    EXPECT_EQ(untouched, std::vector<std::string>(451));

    // A last index beyond the table reads no further than the table.
    std::vector<std::string> small(13);
    EXPECT_TRUE(LoadLanguageStrings(small, 450, file, "Strings"));
    EXPECT_EQ(small[12], "First\r\nSecond");
}

// ---- settings ----------------------------------------------------------------------------

TEST_F(ConfigTest, SettingsAfterConstruction) {
    TcdSettings s;
    EXPECT_TRUE(s.AutoLoad);
    EXPECT_EQ(s.RegistryKey, "");
    EXPECT_TRUE(s.cropselect);
    EXPECT_TRUE(s.DegClockWise);
    EXPECT_TRUE(s.MOriginalTitle);
    // Every other boolean starts false.
    EXPECT_FALSE(s.SubDir || s.CheckResize || s.Shrinkimg || s.Fitimg || s.CheckFlip || s.CounterClockWise ||
                 s.Degrees || s.Horizontally || s.Vertically || s.MOriginal || s.MGenerate);
    EXPECT_EQ(s.sWidth, 800);
    EXPECT_EQ(s.sHeight, 600);
    EXPECT_EQ(s.ComboxIdx, 0);
    EXPECT_EQ(s.OutFormat, 3);
    EXPECT_EQ(s.MStep, 1);
    EXPECT_EQ(s.MEveryStep, 1);
    EXPECT_EQ(s.MPrefix, "NewImage");
    // SavePath comes from XDG_DOCUMENTS_DIR, set by the fixture, and ends with a slash.
    EXPECT_EQ(s.SavePath, dir_.file("docs") + "/Morvatch Images/");
    EXPECT_EQ(s.Applocation, ProgramFileName());

    // IsPersisted filters the property table; the list compares in table order, and RegistryKey,
    // AutoLoad, Name and Tag are absent from it.
    std::vector<std::string> persisted;
    for (const auto& p : s.Properties())
        if (TBaseSettings::IsPersisted(p)) persisted.push_back(p.Name);
    const std::vector<std::string> expected = {
        "LogDir",    "Indir",        "OutDir",           "SubDir",    "CheckResize",  "cropselect",
        "Shrinkimg", "Fitimg",       "ResampleFilter",   "sWidth",    "sHeight",      "ComboxIdx",
        "CheckFlip", "DegClockWise", "CounterClockWise", "Degrees",   "Horizontally", "Vertically",
        "SavePath",  "OutFormat",    "MOriginalTitle",   "MOriginal", "MGenerate",    "MPrefix",
        "MStep",     "MEveryStep",   "Applocation"};
    EXPECT_EQ(persisted, expected);
}

TEST_F(ConfigTest, SettingsSaveAndLoadRoundTrip) {
    TcdSettings a;
    a.RegistryKey = kSettingsKey;
    a.Name = "a";
    a.Tag = 5;
    a.LogDir = "/var/log/x";
    a.ResampleFilter = "3";
    a.cropselect = false;
    a.Vertically = true;
    // -1 must be written as dword ffffffff.
    a.sWidth = -1;
    a.sHeight = 1234;
    // A prefix with quotes exercises escaping in the written text.
    a.MPrefix = "Pic \"1\"";
    ASSERT_TRUE(a.Save());

    // The file is checked as text: LF line ends, lowercase eight-digit dwords, booleans as dwords
    // 0 and 1, inner quotes escaped with a backslash.
    const std::string text = ReadText(StoreFile());
    EXPECT_NE(text.find("[Software\\Velquist\\Morvatch\\Setting]\n"), std::string::npos);
    EXPECT_NE(text.find("\"sWidth\"=dword:ffffffff\n"), std::string::npos);
    EXPECT_NE(text.find("\"cropselect\"=dword:00000000\n"), std::string::npos);
    EXPECT_NE(text.find("\"Vertically\"=dword:00000001\n"), std::string::npos);
    EXPECT_NE(text.find("\"MPrefix\"=\"Pic \\\"1\\\"\"\n"), std::string::npos);
    // Properties that are not persisted are never written.
    for (const char* hidden : {"\"RegistryKey\"", "\"AutoLoad\"", "\"Name\"", "\"Tag\""})
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;

    TcdSettings b;
    b.RegistryKey = kSettingsKey;
    b.Load();
    // Name and Tag are not loaded, so they keep their defaults.
    EXPECT_EQ(b.Name, "");
    EXPECT_EQ(b.Tag, 0);
    EXPECT_EQ(b.LogDir, "/var/log/x");
    EXPECT_EQ(b.ResampleFilter, "3");
    EXPECT_FALSE(b.cropselect);
    EXPECT_TRUE(b.Vertically);
    EXPECT_EQ(b.sWidth, -1);
    EXPECT_EQ(b.sHeight, 1234);
    EXPECT_EQ(b.MPrefix, "Pic \"1\"");
    // OutFormat was never changed and reads back as its default 3.
    EXPECT_EQ(b.OutFormat, 3);

    // A save keeps what else the store holds.
    WriteStore(text + "\n[Software\\Velquist\\Morvatch]\n\"Language\"=\"Deutsch\"\n");
    ASSERT_TRUE(a.Save());
    EXPECT_EQ(TConfigStore(StoreFile()).ReadString("Software\\Velquist\\Morvatch", "Language"), "Deutsch");
}

TEST_F(ConfigTest, SettingsLoadCreatesAMissingKey) {
    TcdSettings s;
    s.RegistryKey = kSettingsKey;
    // Load with no store creates the key but writes no values, and the defaults stay.
    s.Load();
    TConfigStore store(StoreFile());
    EXPECT_TRUE(store.KeyExists(kSettingsKey));
    EXPECT_FALSE(store.ValueExists(kSettingsKey, "sWidth"));
    EXPECT_EQ(s.sWidth, 800);
    EXPECT_TRUE(s.cropselect);
}

TEST_F(ConfigTest, SettingsLoadSkipsValuesOfTheWrongKind) {
    WriteStore("[Software\\Velquist\\Morvatch\\Setting]\n"
               "\"sWidth\"=\"1024\"\n"            // text where an integer belongs
               "\"MPrefix\"=dword:00000001\n"     // integer where a text belongs
               "\"cropselect\"=hex:01\n"          // binary where a boolean belongs
               "\"sHeight\"=dword:00000100\n"     // good
               "\"smoothing\"=dword:00000001\n"); // no such property
    TcdSettings s;
    s.RegistryKey = kSettingsKey;
    s.Load();
    // Values of the wrong kind are skipped, and an unknown name is ignored; dword 0x100 reads as
    // 256.
    EXPECT_EQ(s.sWidth, 800);
    EXPECT_EQ(s.MPrefix, "NewImage");
    EXPECT_TRUE(s.cropselect);
    EXPECT_EQ(s.sHeight, 256);
}

TEST_F(ConfigTest, SettingsWithoutRegistryKeyTouchNothing) {
    TcdSettings s;
    // With an empty RegistryKey, Load and Save do nothing; Save still reports success, and no
    // store file appears.
    s.sWidth = 1;
    s.Load();
    EXPECT_TRUE(s.Save());
    EXPECT_EQ(s.sWidth, 1);
    EXPECT_FALSE(fs::exists(StoreFile()));
}

TEST_F(ConfigTest, SettingsSaveToAnUnwritableStoreFails) {
    twtest::WriteFile(dir_.file("plain"), "x");
    TcdSettings s;
    s.RegistryKey = kSettingsKey;
    // StoreFileName replaces the default store path, here with one under a plain file.
    s.StoreFileName = dir_.file("plain") + "/Morvatch.reg";
    EXPECT_FALSE(s.Save());
    s.Load(); // and loading from it is harmless
    EXPECT_EQ(s.sWidth, 800);
    // Failures on the way out are swallowed.
    s.BeforeDestruction();
}

namespace {

// A settings class with the remaining property kinds, and an "sWidth" of another kind.
class TOtherSettings : public TBaseSettings {
  public:
    double Ratio = 0.5;
    int64_t Big = 0;
    std::vector<std::string> Recent;
    // Same name as the integer sWidth of TcdSettings but holding text, so the assignment test can
    // check that a name with another kind is not copied.
    std::string sWidth = "wide";
    int32_t Extra = 0;

    const TPropTable& Properties() const override {
        // Built once in a function-local static from the base table plus five more entries; each
        // entry pairs a getter returning a TPropValue with a setter taking one, and std::get
        // throws if the variant holds another alternative, so a setter must get a value of its own
        // kind.
        static const TPropTable table = [] {
            using S = TOtherSettings;
            TPropTable t = BaseProperties();
            t.push_back({"Ratio", TPropKind::Float,
                         [](const TBaseSettings& s) -> TPropValue { return static_cast<const S&>(s).Ratio; },
                         [](TBaseSettings& s, const TPropValue& v) {
                             static_cast<S&>(s).Ratio = std::get<double>(v);
                         }});
            t.push_back({"Big", TPropKind::Int64,
                         [](const TBaseSettings& s) -> TPropValue { return static_cast<const S&>(s).Big; },
                         [](TBaseSettings& s, const TPropValue& v) {
                             static_cast<S&>(s).Big = std::get<int64_t>(v);
                         }});
            t.push_back({"Recent", TPropKind::StringList,
                         [](const TBaseSettings& s) -> TPropValue { return static_cast<const S&>(s).Recent; },
                         [](TBaseSettings& s, const TPropValue& v) {
                             static_cast<S&>(s).Recent = std::get<std::vector<std::string>>(v);
                         }});
            // TextProp and IntProp build the same kind of entry from a member pointer.
            t.push_back(TextProp("sWidth", &S::sWidth));
            t.push_back(IntProp("Extra", &S::Extra));
            return t;
        }();
        return table;
    }
};

} // namespace

TEST_F(ConfigTest, SettingsFloatInt64AndStringListKinds) {
    TOtherSettings a;
    a.RegistryKey = "Software\\Test";
    a.Ratio = 0.1;
    // -(2^53 + 1) cannot be held by a double, so its exact text in the store shows that the value
    // never passes through floating point.
    a.Big = -9007199254740993;
    a.Recent = {"one", "", "three"};
    ASSERT_TRUE(a.Save());
    TConfigStore store(StoreFile());
    // Float and Int64 properties are stored as strings, not as dwords.
    EXPECT_EQ(store.ReadString("Software\\Test", "Ratio"), "0.1");
    EXPECT_EQ(store.ReadString("Software\\Test", "Big"), "-9007199254740993");
    // A string list is stored as binary, each item followed by CR LF, the empty item included.
    const std::string list = "one\r\n\r\nthree\r\n";
    EXPECT_EQ(store.ReadBinary("Software\\Test", "Recent"), std::vector<uint8_t>(list.begin(), list.end()));

    TOtherSettings b;
    b.RegistryKey = "Software\\Test";
    b.Load();
    // The text "0.1" parses back to the same double, so exact comparison holds.
    EXPECT_EQ(b.Ratio, 0.1);
    EXPECT_EQ(b.Big, -9007199254740993);
    EXPECT_EQ(b.Recent, a.Recent);

    // Texts that do not convert leave the properties alone.
    WriteStore("[Software\\Test]\n\"Ratio\"=\"0,5\"\n\"Big\"=\"12x\"\n\"Recent\"=hex:61,0a,62\n");
    TOtherSettings c;
    c.RegistryKey = "Software\\Test";
    c.Load();
    // Failed conversions leave the defaults 0.5 and 0.
    EXPECT_EQ(c.Ratio, 0.5);
    EXPECT_EQ(c.Big, 0);
    EXPECT_EQ(c.Recent, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ConfigTest, SettingsAssign) {
    TcdSettings src;
    src.Name = "source";
    src.Tag = 7;
    src.RegistryKey = "Software\\Elsewhere";
    src.sWidth = 1;
    src.MPrefix = "P";
    src.DegClockWise = false;

    TcdSettings dst;
    dst.Name = "target";
    dst.Assign(src);
    // Assign copies Tag, RegistryKey and the persisted properties, but not Name.
    EXPECT_EQ(dst.Name, "target");
    EXPECT_EQ(dst.Tag, 7);
    EXPECT_EQ(dst.RegistryKey, "Software\\Elsewhere");
    EXPECT_EQ(dst.sWidth, 1);
    EXPECT_EQ(dst.MPrefix, "P");
    EXPECT_FALSE(dst.DegClockWise);

    // Only properties of the same name and kind are copied.
    TOtherSettings other;
    other.Tag = 9;
    other.Extra = 3;
    dst.Assign(other);
    EXPECT_EQ(dst.sWidth, 1); // text "wide" is not an integer
    // Tag belongs to both classes and is copied.
    EXPECT_EQ(dst.Tag, 9);
    other.Assign(src);
    // sWidth differs in kind, and Extra exists only in TOtherSettings, so both are left alone.
    EXPECT_EQ(other.sWidth, "wide");
    EXPECT_EQ(other.Extra, 3);
}

TEST_F(ConfigTest, SettingsLifecycleHooks) {
    WriteStore("[Software\\Velquist\\Morvatch\\Setting]\n\"sWidth\"=dword:00000010\n");
    TcdSettings s;
    s.RegistryKey = kSettingsKey;
    s.AutoLoad = false;
    // Loaded reads the store only when AutoLoad is set; dword 0x10 gives 16.
    s.Loaded();
    EXPECT_EQ(s.sWidth, 800);
    s.AutoLoad = true;
    s.Loaded();
    EXPECT_EQ(s.sWidth, 16);
    s.sWidth = 17;
    // BeforeDestruction saves the current values.
    s.BeforeDestruction();
    EXPECT_EQ(TConfigStore(StoreFile()).ReadInteger(kSettingsKey, "sWidth"), 17);
}

// ---- start-up of the real program -----------------------------------------------------

TEST_F(ConfigTest, ProgramStartsWhateverTheStoreHolds) {
    const fs::path work = dir_.path() / "work";
    fs::create_directories(work);
    twtest::WriteFile((work / "in.dat").string(), "x");
    // The same output is expected whatever the store holds: the command line, the filter line,
    // then the load failure for a file that is not an image.
    const std::string expected = "Command: " + std::string(TW_EXE_PATH) +
                                 " in.dat\r\n"
                                 "Using Nearest methor to Resample Filter.\r\n"
                                 "Unexpected error: Cannot load \"in.dat\": the file's content is not a known "
                                 "image format. Please run Tarnwik to get help\r\n";
    // Rows: no store, unreadable bytes, values of the wrong kinds, and a configuration home under
    // a plain file, where nothing can be written.
    struct Row {
        const char* name;
        std::optional<std::string> store;
        std::string configHome;
    } rows[] = {
        {"no store", std::nullopt, dir_.file("config")},
        {"garbage", std::string("\x89PNG\r\n\x1a\n\x00\x00garbage", 17), dir_.file("config")},
        {"wrong kinds",
         "[Software\\Velquist\\Morvatch]\n\"Language\"=dword:00000001\n"
         "[Software\\Velquist\\Morvatch\\Setting]\n\"sWidth\"=\"wide\"\n\"MPrefix\"=hex:00\n",
         dir_.file("config")},
        {"store cannot be written", std::nullopt, dir_.file("plain") + "/config"},
    };
    // The plain file blocks folder creation for the last row.
    twtest::WriteFile(dir_.file("plain"), "x");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove(StoreFile());
        if (r.store) WriteStore(*r.store);
        const auto res = twtest::RunTarnwick({"in.dat"},
                                             {"HOME=" + dir_.file("home"), "XDG_CONFIG_HOME=" + r.configHome,
                                              "XDG_CONFIG_DIRS=" + dir_.file("system"),
                                              "XDG_DOCUMENTS_DIR=" + dir_.file("docs")},
                                             work.string());
        EXPECT_EQ(res.out, expected);
        EXPECT_EQ(res.exitCode, 99);
        EXPECT_EQ(res.err, "");
        // An existing store is left byte for byte, garbage included.
        if (r.store) {
            EXPECT_EQ(ReadText(StoreFile()), *r.store); // never rewritten
        } else if (r.configHome == dir_.file("config")) {
            // Start-up created the settings key, and nothing else was written.
            TConfigStore store(StoreFile());
            EXPECT_TRUE(store.KeyExists(kSettingsKey));
            EXPECT_FALSE(store.ValueExists(kSettingsKey, "sWidth"));
        }
    }
    // Nothing was created under HOME: every path the program used came from the XDG variables.
    EXPECT_FALSE(fs::exists(dir_.path() / "home"));
}
