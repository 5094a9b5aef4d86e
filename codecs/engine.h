// Start-up of the image engine: the process-wide state that every load and save relies on.
#pragma once

namespace tw {

// Registers every format descriptor in the order of the format table, installs the GIF
// and TIFF LZW codecs as the default procedure slots of the parameter record, and
// installs the palette quantiser behind the conversion into palette images. Called once
// before anything is loaded or saved; calling it again restores the same state.
void InitImageEngine();

} // namespace tw
