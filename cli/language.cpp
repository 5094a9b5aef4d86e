/*
 * Finds the language file from a name kept in the configuration store, falling back to
 * English.lng, and reads numbered texts from an INI section into a table.
 */
#include "cli/language.h"

#include "cli/configstore.h"
#include "io/filenames.h"
#include "cli/folders.h"
#include "cli/inifile.h"
#include "cli/options.h"

#include <vector>

namespace tw {

std::string LanguageFilePath(const std::string& keyPath, const std::string& exeFolder) {
    std::string result = "English.lng";
    // keyPath splits at the last backslash: "A\B\Language" gives key "A\B" and value name
    // "Language"; with no backslash the key is empty.
    const size_t split = keyPath.rfind('\\');
    const std::string key = split == std::string::npos ? std::string() : keyPath.substr(0, split);
    const std::string name = split == std::string::npos ? keyPath : keyPath.substr(split + 1);
    try {
        TConfigStore store(TConfigStore::DefaultFileName());
        if (store.KeyExists(key)) result = store.ReadString(key, name);
    } catch (const ERegistryException&) {
        // A value of another kind: keep the default name.
    }
    // Only the last four characters are compared, lowercased: "German.LNG" stays as it is,
    // "German" becomes "German.lng".
    if (LowerCase(result.size() >= 4 ? result.substr(result.size() - 4) : result) != ".lng") result += ".lng";

    const std::string folder = exeFolder.empty() || exeFolder.back() == '/' ? exeFolder : exeFolder + "/";
    std::vector<std::string> folders{folder};
    if (const std::string data = InstalledDataFolder(exeFolder); !data.empty()) folders.push_back(data + "/");
    // The stored name is tried in every folder before English.lng is tried in any of them.
    for (const std::string& name : {result, std::string("English.lng")})
        for (const std::string& where : folders)
            if (FileExists(where + name)) return where + name;
    return folder + "English.lng";
}

std::string LanguageFilePath(const std::string& keyPath) {
    return LanguageFilePath(keyPath, ProgramFolder());
}

bool LoadLanguageStrings(std::span<std::string> table, int last, const std::string& fileName,
                         const std::string& section) {
    const TIniFile ini(fileName);
    for (int i = 0; i <= last && size_t(i) < table.size(); ++i) {
        std::string value = ini.ReadString(section, std::to_string(i), "");
        if (value.empty()) continue;
        std::string text;
        for (size_t p = 0; p < value.size(); ++p) {
            // Only a doubled bar becomes CR LF; a single "|" is kept, so "a|||b" gives "a", CR LF,
            // then "|b".
            if (value[p] == '|' && p + 1 < value.size() && value[p + 1] == '|') {
                text += "\r\n";
                ++p;
            } else {
                text += value[p];
            }
        }
        table[size_t(i)] = std::move(text);
    }
    return true;
}

} // namespace tw
