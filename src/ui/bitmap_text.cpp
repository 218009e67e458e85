// Cutting text to a width and the label backings, measured as GLUT's bitmap font draws it.
#include "ui/bitmap_text.h"

#include "ui/layout.h"

std::string fitBitmapText(const std::string& text, int maxWidth) {
    if (labelTextWidth(text) <= maxWidth) return text;
    const std::string ellipsis = "...";
    std::string kept = text;
    while (!kept.empty() && labelTextWidth(kept) + labelTextWidth(ellipsis) > maxWidth) kept.pop_back();
    return kept + ellipsis;
}

PixelBox labelBacking(const std::string& text, int x, int y) {
    return {x - 2, y + 1, labelTextWidth(text) + 2, 16};
}
