/*
 * Encodes a text with libqrencode and draws its square grid of modules as a single SVG path, one
 * unit per module.
 */
#include "qr_svg.h"

#include <qrencode.h>

#include <memory>

namespace platform {

std::string QrCodeSvg(const std::string& text) {
  // Version 0 lets the library pick the smallest code that fits; the deleter frees it on every
  // return.
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
  if (!code || code->width <= 0) return "";
  constexpr int kQuiet = 4;
  const int width = code->width;
  // The margin counts on both sides: 21 modules give a side of 29.
  const std::string side = std::to_string(width + 2 * kQuiet);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + side + " " + side +
                    "\" shape-rendering=\"crispEdges\" role=\"img\"><rect width=\"" + side + "\" height=\"" + side +
                    "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
  // One path: a run of dark modules in a row is one rectangle.
  for (int y = 0; y < width; ++y) {
    int x = 0;
    while (x < width) {
      // Only the lowest bit tells dark from light; the others carry further flags.
      if (!(code->data[y * width + x] & 1)) {
        ++x;
        continue;
      }
      int end = x;
      while (end < width && (code->data[y * width + end] & 1)) ++end;
      // Seven dark modules from the top left corner become "M4 4h7v1h-7z".
      svg += "M" + std::to_string(x + kQuiet) + " " + std::to_string(y + kQuiet) + "h" + std::to_string(end - x) +
             "v1h-" + std::to_string(end - x) + "z";
      x = end;
    }
  }
  svg += "\"/></svg>";
  return svg;
}

}  // namespace platform
