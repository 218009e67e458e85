// Progress on a terminal: carriage return and padding, no cursor-control sequences.
#include "bench/progress_line.h"

#include <unistd.h>

#include <cstdio>

ProgressLine::ProgressLine() : enabled_(isatty(STDERR_FILENO) == 1) {}

void ProgressLine::show(const std::string& text) {
    if (!enabled_) return;
    std::string line = "\r" + text;
    // Pad over the tail of a longer previous text.
    if (text.size() < shownLength_) line += std::string(shownLength_ - text.size(), ' ');
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    shownLength_ = text.size();
}

void ProgressLine::rows(const char* what, int done, int total) {
    if (!enabled_ || total <= 0) return;
    // Redraw on every whole percent and at the end: a large image has thousands of rows.
    int percent = static_cast<int>(100LL * done / total);
    if (percent == lastPercent_ && done != total) return;
    lastPercent_ = percent;
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%s: rows %d/%d (%d%%)", what, done, total, percent);
    show(buffer);
}

void ProgressLine::clear() {
    if (!enabled_ || shownLength_ == 0) return;
    std::fputs(("\r" + std::string(shownLength_, ' ') + "\r").c_str(), stderr);
    std::fflush(stderr);
    shownLength_ = 0;
    lastPercent_ = -1;
}
