/*
 * Keeps the registered codec descriptors in one static list and answers lookups over it: by type
 * code, by save extension, and the joined first save extensions of the program's output formats.
 * Registering replaces the whole list and then rebuilds the format table from it, so the table
 * always follows the registered descriptors.
 */
#include "io/codec.h"

#include "io/filenames.h"
#include "io/formats.h"

namespace tw {

namespace {

std::vector<const TIECodecDescriptor*>& Registry() {
    static std::vector<const TIECodecDescriptor*> codecs;
    return codecs;
}

// Calls f with every item of a ";"-separated list, in order; stops when f returns true.
template <class F> bool AnyItem(const std::string& list, F f) {
    // The loop runs up to start == size, so the item after the last ';' is visited; empty items,
    // such as those from ";;" or a trailing ';', are skipped: "a;" yields only "a".
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (end > start && f(list.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

} // namespace

void RegisterCodecs(std::span<const TIECodecDescriptor* const> codecs) {
    Registry().assign(codecs.begin(), codecs.end());
    ResetFormatTable();
}

const std::vector<const TIECodecDescriptor*>& RegisteredCodecs() {
    return Registry();
}

const TIECodecDescriptor* CodecOf(int32_t code) {
    for (const TIECodecDescriptor* c : Registry())
        if (c->Code == code) return c;
    return nullptr;
}

int32_t SaveCodeOfExtension(const std::string& extension) {
    const std::string ext = LowerCase(extension);
    // The extension must be a dot followed by at least one character, such as ".tif"; a bare "."
    // or "tif" gives 0. The first descriptor in registration order that lists the extension wins.
    if (ext.size() < 2 || ext[0] != '.') return 0;
    for (const TIECodecDescriptor* c : Registry())
        if (AnyItem(c->SaveExtensions, [&](const std::string& e) { return e == ext; })) return c->Code;
    return 0;
}

std::string ProgramOutputExtensions() {
    std::string all;
    for (const TIECodecDescriptor* c : Registry()) {
        if (!c->ProgramOutput) continue;
        // The callback returns true after appending, so AnyItem stops at the first extension; e.g.
        // ".tif;.tiff" contributes only ".tif".
        AnyItem(c->SaveExtensions, [&](const std::string& e) {
            all += e;
            return true; // the first one only
        });
    }
    return all;
}

} // namespace tw
