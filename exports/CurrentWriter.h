// The one recording behind the exported functions.
#ifndef FRAMEWRITER_EXPORTS_CURRENTWRITER_H
#define FRAMEWRITER_EXPORTS_CURRENTWRITER_H

#include "writer/Writer.h"

// Null while no recording exists; set by InitMFSink, released and cleared by CloseStream.
// Owned by the exports. No lock: the host serialises its calls.
extern Writer* currentWriter;

// The C boundary speaks 0 for success and the negative code for failure.
inline std::int32_t ExportResult(HRESULT hr) { return FAILED(hr) ? static_cast<std::int32_t>(hr) : 0; }

#endif  // FRAMEWRITER_EXPORTS_CURRENTWRITER_H
