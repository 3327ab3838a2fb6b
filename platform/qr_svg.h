// A QR code of a short text (an address to type into a phone) drawn as an
// SVG document, for the interface to show as it stands.
#pragma once
#include <string>

namespace platform {

// The SVG of `text` as a QR code (error correction M, a quiet zone of four
// modules, black on white); empty when the text cannot be encoded.
std::string QrCodeSvg(const std::string& text);

}  // namespace platform
