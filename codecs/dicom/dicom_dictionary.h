// The DICOM data dictionary: the value representation of a tag.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw {

struct TDicomDictEntry {
    uint32_t Tag; // group << 16 | element
    char VR[3];
};

// A tag of a repeating group: it matches when (tag & Mask) == Value.
struct TDicomMaskedEntry {
    uint32_t Mask;
    uint32_t Value;
    char VR[3];
};

// The generated tables (dicom_dictionary_table.cpp): the first sorted by tag.
extern const TDicomDictEntry DicomDictionaryTable[];
extern const size_t DicomDictionaryTableSize;
extern const TDicomMaskedEntry DicomRepeatingTable[];
extern const size_t DicomRepeatingTableSize;

// The dictionary's two-letter representation of a tag: "xs" where the representation
// depends on the context (US or SS, OB or OW) and for tags the dictionary does not know,
// "!!" for the item and delimitation tags. Group lengths (gggg,0000) are "UL" and private
// creators (odd group, elements 0010..00FF) "LO". The result is a static string.
const char* DicomDictionaryVR(uint16_t group, uint16_t element);

} // namespace tw
