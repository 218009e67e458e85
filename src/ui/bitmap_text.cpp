// Advance widths of GLUT_BITMAP_HELVETICA_12 (a GL test checks them against glutBitmapWidth).
#include "ui/bitmap_text.h"

namespace {

// Characters 32 (space) to 126 (tilde), in pixels.
const unsigned char kAdvance[95] = {
    4, 3, 5, 7, 7, 11, 9, 3, 4, 4, 5, 7, 4, 8, 3, 4,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 3, 3, 7, 7, 7, 7,
    12, 9, 8, 9, 9, 8, 8, 9, 9, 3, 7, 8, 7, 11, 9, 10,
    8, 10, 8, 8, 7, 8, 9, 11, 9, 9, 9, 3, 4, 3, 6, 7,
    3, 7, 7, 7, 7, 7, 3, 7, 7, 3, 3, 6, 3, 9, 7, 7,
    7, 7, 4, 6, 3, 7, 7, 9, 6, 7, 6, 4, 3, 4, 7,
};

}  // namespace

int bitmapCharWidth(char c) {
    const int code = static_cast<unsigned char>(c);
    return code >= 32 && code <= 126 ? kAdvance[code - 32] : 0;
}

int bitmapTextWidth(const std::string& text) {
    int width = 0;
    for (char c : text) width += bitmapCharWidth(c);
    return width;
}

std::string fitBitmapText(const std::string& text, int maxWidth) {
    if (bitmapTextWidth(text) <= maxWidth) return text;
    const std::string ellipsis = "...";
    std::string kept = text;
    while (!kept.empty() && bitmapTextWidth(kept) + bitmapTextWidth(ellipsis) > maxWidth) kept.pop_back();
    return kept + ellipsis;
}

PixelBox labelBacking(const std::string& text, int x, int y) {
    return {x - 2, y + 1, bitmapTextWidth(text) + 4, 16};
}
