/*
 * Maps a tag to its value representation. A binary search of the tag-sorted table comes first.
 * Failing that, element 0 gives UL, a private creator in an odd group gives LO, then the first
 * matching masked repeating-group entry wins, and "xs" is the fallback.
 */
#include "codecs/dicom/dicom_dictionary.h"

#include <algorithm>

namespace tw {

const char* DicomDictionaryVR(uint16_t group, uint16_t element) {
    const uint32_t tag = (uint32_t(group) << 16) | element;
    const TDicomDictEntry* end = DicomDictionaryTable + DicomDictionaryTableSize;
    const TDicomDictEntry* it = std::lower_bound(DicomDictionaryTable, end, tag,
                                                 [](const TDicomDictEntry& e, uint32_t t) { return e.Tag < t; });
    if (it != end && it->Tag == tag) return it->VR;
    if (element == 0) return "UL";
    if ((group & 1) && element >= 0x0010 && element <= 0x00FF) return "LO";
    for (size_t i = 0; i < DicomRepeatingTableSize; ++i)
        if ((tag & DicomRepeatingTable[i].Mask) == DicomRepeatingTable[i].Value) return DicomRepeatingTable[i].VR;
    return "xs";
}

} // namespace tw
