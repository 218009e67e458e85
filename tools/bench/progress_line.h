// One self-overwriting status line on standard error, shown only when that is a terminal.
#pragma once

#include <string>

class ProgressLine {
public:
    ProgressLine();                    // enabled when standard error is a terminal
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool enabled() const { return enabled_; }
    void show(const std::string& text);  // replaces the line's text
    void rows(const char* what, int done, int total);  // "WHAT: rows DONE/TOTAL (P%)"
    void clear();                        // blanks the line, leaving the cursor at its start

private:
    bool enabled_ = false;
    size_t shownLength_ = 0;
    int lastPercent_ = -1;
};
