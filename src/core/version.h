// The project's version (CMake's project VERSION), which both programs print for --version.
#pragma once

constexpr const char* kTolvanneVersion = TOLVANNE_VERSION;
