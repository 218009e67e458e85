// The heat map legend: layout, texts and painting.
#include "ui/heat_legend.h"

#include <cmath>
#include <cstdio>

#include "render/heat_map.h"

const int kHeatLegendTicks[kHeatLegendTickCount] = {0, 10, 100, 1000, kHeatTopCount};

namespace {

constexpr int kPadding = 8;                 // backing around the bar, left and right
constexpr int kCaptionTop = 5;              // rows of the backing above the caption
constexpr int kBarTop = 18;                 // caption, then room for the mean marker
constexpr int kTickLength = 3;
constexpr int kLabelGap = 5;                // from the bar's lower edge to the labels
constexpr int kBottomPadding = 6;
constexpr Rgb8 kBacking{26, 26, 26};        // the buttons' fill, 0.1 grey
constexpr Rgb8 kInk{255, 255, 255};

}  // namespace

HeatLegendLayout heatLegendLayout(int imageWidth, int imageHeight) {
    HeatLegendLayout l;
    l.box.width = kHeatLevels + 2 * kPadding;
    l.box.height = kBarTop + kHeatLegendBarHeight + kLabelGap + kGlyphHeight + kBottomPadding;
    l.box.x = imageWidth - kHeatLegendMargin - l.box.width;
    l.box.y = kHeatLegendMargin;
    l.bar = {l.box.x + kPadding, l.box.y + kBarTop, kHeatLevels, kHeatLegendBarHeight};
    l.captionY = l.box.y + kCaptionTop;
    l.labelY = l.bar.y + l.bar.height + kLabelGap;
    l.fits = l.box.x >= kHeatLegendMargin && l.box.y + l.box.height + kHeatLegendMargin <= imageHeight;
    return l;
}

int heatLegendColumn(const HeatLegendLayout& layout, double tests) {
    return layout.bar.x + int(std::lround(heatPosition(tests) * (kHeatLevels - 1)));
}

std::string heatLegendTickLabel(int tick) {
    return std::to_string(tick) + (tick >= kHeatTopCount ? "+" : "");
}

std::string heatLegendCaption(HeatQuantity quantity) {
    return quantity == HeatQuantity::NodeVisits ? "VISITS/PIXEL, LOG SCALE" : "TESTS/PIXEL, LOG SCALE";
}

std::string heatLegendMean(double meanTests) {
    char text[48];
    std::snprintf(text, sizeof text, "MEAN %.1f", meanTests);
    return text;
}

void paintHeatLegend(RgbCanvas& canvas, int imageWidth, int imageHeight, double meanTests, HeatQuantity quantity) {
    const HeatLegendLayout l = heatLegendLayout(imageWidth, imageHeight);
    if (!l.fits) return;
    canvas.fill(l.box, kBacking);

    // Caption on the left, the image's mean on the right
    paintPixelText(canvas, heatLegendCaption(quantity), l.bar.x, l.captionY, kInk);
    const std::string mean = heatLegendMean(meanTests);
    paintPixelText(canvas, mean, l.bar.x + l.bar.width - pixelTextWidth(mean), l.captionY, kInk);

    // The bar: one column per table entry
    for (int level = 0; level < kHeatLevels; ++level) {
        const uint8_t* c = kHeatTable[level];
        canvas.fill({l.bar.x + level, l.bar.y, 1, l.bar.height}, Rgb8{c[0], c[1], c[2]});
    }

    // The mean: a small triangle pointing down at its column, between the caption and the bar
    const int meanColumn = heatLegendColumn(l, meanTests);
    for (int row = 0; row < 4; ++row) {
        const int halfWidth = 3 - row;
        canvas.fill({meanColumn - halfWidth, l.bar.y - 5 + row, 2 * halfWidth + 1, 1}, kInk);
    }

    // Ticks and their counts: the first label starts at its tick, the last ends at its tick,
    // the others are centred on theirs
    for (int i = 0; i < kHeatLegendTickCount; ++i) {
        const int column = heatLegendColumn(l, kHeatLegendTicks[i]);
        canvas.fill({column, l.bar.y + l.bar.height, 1, kTickLength}, kInk);
        const std::string label = heatLegendTickLabel(kHeatLegendTicks[i]);
        const int width = pixelTextWidth(label);
        int x = column - width / 2;
        if (i == 0) x = column;
        if (i == kHeatLegendTickCount - 1) x = column + 1 - width;
        paintPixelText(canvas, label, x, l.labelY, kInk);
    }
}
