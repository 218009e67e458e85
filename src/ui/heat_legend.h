// The legend of the colour heat map: the colour bar, the counts its colours stand for and the
// image's mean test count, in the image's top-right corner. Painted by the same code into the
// window (after a heat-map render) and into tolvanne-bench's KIND-heat.png.
#pragma once

#include <string>

#include "ui/pixel_font.h"

struct HeatLegendLayout {
    bool fits = false;          // the image has room for it; a smaller one gets no legend
    PixelBox box;               // the opaque dark backing, everything else lies inside it
    PixelBox bar;               // 256 x 12: column k shows colour table entry k
    int captionY = 0;           // top row of the caption line (scale left, mean right)
    int labelY = 0;             // top row of the count labels under the bar
};

constexpr int kHeatLegendMargin = 8;        // from the image's top and right edges
constexpr int kHeatLegendBarHeight = 12;

// The legend's place in an image (or window) of the given size.
HeatLegendLayout heatLegendLayout(int imageWidth, int imageHeight);

// The column of the bar where a count sits (bar.x .. bar.x + 255), on the map's log scale.
int heatLegendColumn(const HeatLegendLayout& layout, double tests);

// The counts the bar is labelled with, 0 to the map's top count, evenly spaced on its log scale.
constexpr int kHeatLegendTickCount = 5;
extern const int kHeatLegendTicks[kHeatLegendTickCount];
std::string heatLegendTickLabel(int tick);  // "0", "10", ..., "10000+" (the top takes the rest)
// What a heat map counts: triangle tests (the "P. Color" heat state, KIND-heat.png) or node
// visits (the node-visit state, KIND-nodes-heat.png); the same colours and scale for both.
enum class HeatQuantity { Tests, NodeVisits };
std::string heatLegendCaption(HeatQuantity quantity = HeatQuantity::Tests);  // what the bar shows and its scale
std::string heatLegendMean(double meanTests); // "MEAN 57.2"

// Paints the legend for an image whose mean test count per pixel is meanTests, when it fits.
void paintHeatLegend(RgbCanvas& canvas, int imageWidth, int imageHeight, double meanTests,
                     HeatQuantity quantity = HeatQuantity::Tests);
