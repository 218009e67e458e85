#include "ui/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "accel/tree_kinds.h"

namespace {

// glutBitmapWidth(GLUT_BITMAP_HELVETICA_12, c) for c = ' ' .. '~' (freeglut's font data).
constexpr unsigned char kHelvetica12Advance[95] = {
    4, 3, 5, 7, 7, 11, 9, 3, 4, 4, 5, 7, 4, 8, 3, 4,   // space ! " # $ % & ' ( ) * + , - . /
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 3, 3, 7, 7, 7, 7,    // 0 - 9 : ; < = > ?
    12, 9, 8, 9, 9, 8, 8, 9, 9, 3, 7, 8, 7, 11, 9, 10, // @ A - O
    8, 10, 8, 8, 7, 8, 9, 11, 9, 9, 9, 3, 4, 3, 6, 7,  // P - Z [ \ ] ^ _
    3, 7, 7, 7, 7, 7, 3, 7, 7, 3, 3, 6, 3, 9, 7, 7,    // ` a - o
    7, 7, 4, 6, 3, 7, 7, 9, 6, 7, 6, 4, 3, 4, 7,       // p - z { | } ~
};

std::string printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// One way of writing a number, and whether it keeps fewer than two significant digits.
struct NumberForm {
    std::string text;
    bool coarse = false;
};

// Significant digits in front of a suffix or exponent ("-10.3k": 3, "3e38": 1).
int significantDigits(const std::string& text) {
    int digits = 0;
    bool leading = true;
    for (char c : text) {
        if (c == 'e' || c == 'k' || c == 'M' || c == 'G') break;
        if (c < '0' || c > '9') continue;
        if (c != '0') leading = false;
        if (!leading) ++digits;
    }
    return digits;
}

// "1.2e+05" -> "1.2e5", "1e-07" -> "1e-7": no plus sign, no leading zeros in the exponent.
std::string compactExponent(const std::string& text) {
    const size_t e = text.find('e');
    if (e == std::string::npos) return text;
    std::string result = text.substr(0, e + 1);
    size_t i = e + 1;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') result += '-';
        ++i;
    }
    while (i + 1 < text.size() && text[i] == '0') ++i;
    return result + text.substr(i);
}

// The forms a value can take in a narrow label, the most precise first.
std::vector<NumberForm> numberForms(double value, int decimals) {
    std::vector<NumberForm> forms;
    auto add = [&forms](const std::string& text, bool compact) {
        forms.push_back({text, compact && significantDigits(text) < 2});
    };
    for (int d = decimals; d >= 0; --d) add(printed(("%." + std::to_string(d) + "f").c_str(), value), false);
    if (!std::isfinite(value)) return forms;

    // A suffix for thousands, millions, billions: the first whose integer part has three digits
    // at most, after rounding.
    const struct { double unit; const char* suffix; } units[] = {{1e3, "k"}, {1e6, "M"}, {1e9, "G"}};
    if (std::fabs(value) >= 999.5) {
        for (const auto& u : units) {
            const std::string one = printed("%.1f", value / u.unit);
            const std::string none = printed("%.0f", value / u.unit);
            const size_t integerDigits = one.find('.') - (value < 0 ? 1 : 0);
            if (integerDigits > 3) continue;
            add(one + u.suffix, true);
            add(none + u.suffix, true);
            break;
        }
    }
    add(compactExponent(printed("%.1e", value)), true);
    add(compactExponent(printed("%.0e", value)), true);
    return forms;
}

// Places text in the value column: at its own x if it fits there, else as far left as needed.
bool placeValueText(const std::string& text, ValueLabel& label) {
    const int x = std::min(kValueLabelX, kValueLabelEnd - labelTextWidth(text));
    if (x < kValueLabelMinX) return false;
    label = {text, x};
    return true;
}

}  // namespace

PanelPoint panelAnchor(int windowWidth, int windowHeight) {
    return {windowWidth - kPanelRightInset, windowHeight - kPanelBottomInset};
}

PanelPoint treeButtonPoint(int windowWidth, int windowHeight, int index) {
    const PanelPoint a = panelAnchor(windowWidth, windowHeight);
    constexpr int kStep = kTreeButtonWidth + 2;
    if (index < 3) return {a.x + kStep * index, a.y};
    const int above = index - 3;
    return {a.x + kStep * (above % 3), a.y - 115 - 25 * (above / 3)};
}

MainPanelLayout mainPanelLayout(int windowWidth, int windowHeight) {
    return mainPanelLayout(windowWidth, windowHeight, treeKinds().size());
}

MainPanelLayout mainPanelLayout(int windowWidth, int windowHeight, size_t treeButtonCount) {
    const PanelPoint a = panelAnchor(windowWidth, windowHeight);
    MainPanelLayout l;
    l.bunny = {5, 5};
    l.dragon = {5, 30};
    l.plane = {5, 55};
    l.light = {5, 80};
    l.depthCaption = {a.x, a.y - 90};
    l.depthValue = {a.x + 21, a.y - 70};
    l.thresholdCaption = {a.x, a.y - 50};
    l.thresholdValue = {a.x + 21, a.y - 30};
    l.depthDown = {a.x, a.y - 70};
    l.depthUp = {a.x + 64, a.y - 70};
    l.thresholdDown = {a.x, a.y - 30};
    l.thresholdUp = {a.x + 64, a.y - 30};
    for (size_t i = 0; i < treeButtonCount; ++i) l.treeButtons.push_back(treeButtonPoint(windowWidth, windowHeight, int(i)));
    l.pseudoColor = {a.x, a.y + 30};
    l.render = {a.x, a.y + 55};
    return l;
}

PanelPoint modelButtonPoint(int index) { return {5, 105 + 25 * index}; }

std::string modelButtonCaption(const std::string& path, int buttonWidth) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto fits = [buttonWidth](const std::string& caption) {
        const int left = captionX(0, buttonWidth, static_cast<int>(caption.size()));
        return left >= 2 && left + labelTextWidth(caption) <= buttonWidth - 2;
    };
    if (fits(name)) return name;
    for (size_t keep = name.size(); keep-- > 0;) {
        const std::string caption = name.substr(0, keep) + "...";
        if (fits(caption)) return caption;
    }
    return "...";
}

TreePanelLayout treePanelLayout(int windowWidth) {
    return {{windowWidth - 105, 5}, {windowWidth - 53, 5}, {windowWidth - 105, 30}, {windowWidth - 53, 30}};
}

int captionX(int x, int width, int captionLength) {
    // width / 2 is integer division on purpose; the sum is a double truncated towards zero.
    return static_cast<int>(x + width / 2 - 3.5 * captionLength);
}

std::string formatLabel(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string formatLabel(const char* format, int value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void stepValue(float& value, double delta) {
    value = static_cast<float>(static_cast<double>(value) + delta);
}

float axisDragStep(float dx, float dy, Vec3 axisStart, Vec3 axisEnd) {
    const float ax = axisEnd.x - axisStart.x;
    const float ay = axisEnd.y - axisStart.y;
    const float axisLength = std::sqrt(ax * ax + ay * ay);
    if (!(axisLength > 0)) return 0;  // seen end-on: no direction to move along
    // ((d / |a|) . a) / |a| in single precision. An axis seen nearly end-on, shorter than a
    // pixel, counts as one pixel long: otherwise a pixel of mouse movement along it would be
    // a step of any size (1 / |a| units), so the step is at most the movement in pixels.
    const float along = (dx / axisLength) * ax + (dy / axisLength) * ay;
    const float step = axisLength < kShortestDragAxis ? along / kShortestDragAxis : along / axisLength;
    return std::isfinite(step) ? step : 0;
}

int labelTextWidth(const std::string& text) {
    int width = 0;
    for (unsigned char c : text) width += c >= ' ' && c <= '~' ? kHelvetica12Advance[c - ' '] : kHelvetica12Advance[0];
    return width;
}

ValueLabel fitValueLabel(const char* format, double value) {
    ValueLabel label;
    label.text = printed(format, value);
    if (labelTextWidth(label.text) <= kValueLabelEnd - kValueLabelX) return label;

    // Split the format into caption, "%.Nf" (or "%.f") and whatever follows it.
    const char* percent = std::strchr(format, '%');
    if (percent == nullptr || percent[1] != '.') return label;
    char* end = nullptr;
    const long decimals = std::strtol(percent + 2, &end, 10);
    if (*end != 'f' || decimals < 0 || decimals > 9) return label;
    const std::string caption(format, percent);
    const std::string tail(end + 1);

    const std::vector<NumberForm> forms = numberForms(value, static_cast<int>(decimals));
    for (const NumberForm& form : forms) {
        if (!form.coarse && placeValueText(caption + form.text + tail, label)) return label;
    }
    for (const NumberForm& form : forms) {
        if (placeValueText(form.text, label)) return label;
    }
    return {forms.back().text, kValueLabelMinX};  // not reached: the shortest exponent always fits
}
