// Writing 8-bit RGB and 16-bit grey images as PNG files, never leaving a partial file under the
// final name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Writes width x height RGB pixels (row 0 first, 3 bytes per pixel) to `path`: the data goes to
// a temporary file in the same folder, which is synced, closed and then renamed over `path`.
// On failure the temporary file is removed, `path` is left as it was, and `error` says why.
bool writePngFile(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
                  std::string& error);

// The same for width x height 16-bit grey samples (row 0 first), for exact counts.
bool writeGrey16PngFile(const std::string& path, int width, int height, const std::vector<uint16_t>& grey,
                        std::string& error);

// Writes the PNG encoding of width x height RGB pixels to an open stream and flushes it; on
// failure `reason` says why (for a full disk, that the device is full).
bool writePng(FILE* file, int width, int height, const std::vector<uint8_t>& rgb, std::string& reason);

// Why a write failed, from its errno: a full device or quota named as such, else strerror.
std::string describeWriteError(int errnum);

// Checks that a file can be created in `folder` (by creating and removing a probe file).
bool checkWritableFolder(const std::string& folder, std::string& error);
