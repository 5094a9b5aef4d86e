/*
 * Holds the process-wide format table as a static vector. ResetFormatTable fills it with one
 * built-in row per registered descriptor, RegisterFormat appends rows and UnregisterFormat removes
 * one. Lookups by type or extension walk it in order, so the first matching row wins. The pointers
 * they return point into the vector, so registering or unregistering can invalidate them.
 */
#include "io/formats.h"

#include <algorithm>
#include <cctype>

#include "io/codec.h"

namespace tw {

namespace {

std::vector<TIEFormatRow>& Table() {
    static std::vector<TIEFormatRow> table;
    return table;
}

} // namespace

void ResetFormatTable() {
    std::vector<TIEFormatRow>& rows = Table();
    rows.clear();
    for (const TIECodecDescriptor* c : RegisteredCodecs()) {
        TIEFormatRow r;
        r.TypeCode = c->Code;
        r.DisplayName = c->DisplayName;
        r.ExtensionList = c->Extensions;
        // Built-in rows get no reader, writer or probe procs here; TImageIO loads and saves them
        // through the descriptor that CodecOf finds for the same code.
        r.BuiltIn = true;
        r.DialogPages = c->DialogPages;
        r.Readable = c->TableReads;
        r.Writable = c->TableWrites;
        rows.push_back(r);
    }
}

std::vector<TIEFormatRow>& FormatTable() { return Table(); }

const TIEFormatRow* FormatByType(int32_t code) {
    for (const auto& r : FormatTable())
        if (r.TypeCode == code) return &r;
    return nullptr;
}

static std::vector<std::string> SplitExtensions(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

const TIEFormatRow* FormatByExtension(std::string extension) {
    extension = LowerCase(extension);
    // A leading dot is dropped and the comparison ignores case, so ".TIF", "tif" and "Tif" all
    // match a list entry "TIF"; an empty name or a lone "." returns null.
    if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
    if (extension.empty()) return nullptr;
    for (const auto& r : FormatTable())
        for (const auto& e : SplitExtensions(r.ExtensionList))
            if (LowerCase(e) == extension) return &r;
    return nullptr;
}

int ExtensionCount(int32_t code) {
    const TIEFormatRow* r = FormatByType(code);
    return r ? int(SplitExtensions(r->ExtensionList).size()) : 0;
}

std::string ExtensionAt(int32_t code, int index) {
    const TIEFormatRow* r = FormatByType(code);
    if (!r || index < 0) return {};
    auto list = SplitExtensions(r->ExtensionList);
    // An index past the list, a negative index or an unknown code all give an empty string.
    return size_t(index) < list.size() ? list[size_t(index)] : std::string();
}

void RegisterFormat(const TIEFormatRow& row) { FormatTable().push_back(row); }

void UnregisterFormat(int32_t code) {
    auto& t = FormatTable();
    auto it = std::find_if(t.begin(), t.end(), [code](const TIEFormatRow& r) { return r.TypeCode == code; });
    // Only the first row with the code is removed, so a code registered twice keeps its other
    // rows.
    if (it != t.end()) t.erase(it);
}

} // namespace tw
