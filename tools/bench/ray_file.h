// Ray files and hit files: a workload's rays and a tree's answers in a small binary format that
// other programs can write and read (docs/bench.md, "Ray and hit files", gives it byte by byte).
//
// Both files are a 24-byte header, then fixed-size records, every number little-endian:
//   bytes 0-7    the format's name: "TOLVRAYS" (rays) or "TOLVHITS" (answers), ASCII
//   bytes 8-11   the format version, unsigned 32-bit: 1
//   bytes 12-15  bytes per record, unsigned 32-bit: 32 (rays) or 8 (answers)
//   bytes 16-23  the record count, unsigned 64-bit
// A ray is eight 32-bit floats: origin x, y, z, direction x, y, z, minimum and maximum distance
// (in multiples of the direction; the maximum may be +infinity). An answer is the hit distance
// as a 32-bit float (+infinity for a miss), then the triangle number as a signed 32-bit integer
// (-1 for a miss).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/workload.h"

constexpr uint32_t kRayFileVersion = 1;
constexpr size_t kRayFileHeaderBytes = 24;
constexpr uint32_t kRayRecordBytes = 32;
constexpr uint32_t kHitRecordBytes = 8;

// The files' bytes, and the files themselves; false with `message` naming the file and what is
// wrong: not such a file, another version, another record size, shorter or longer than its
// count says, or (rays) a coordinate that is not a finite number, a zero direction, a minimum
// distance that is negative or above the maximum, or a maximum that is NaN.
std::string rayFileBytes(const std::vector<WorkRay>& rays);
std::string hitFileBytes(const std::vector<WorkHit>& hits);
bool parseRayFile(const std::string& bytes, const std::string& fileName, std::vector<WorkRay>& rays,
                  std::string& message);
bool parseHitFile(const std::string& bytes, const std::string& fileName, std::vector<WorkHit>& hits,
                  std::string& message);

bool writeRayFile(const std::string& fileName, const std::vector<WorkRay>& rays, std::string& message);
bool writeHitFile(const std::string& fileName, const std::vector<WorkHit>& hits, std::string& message);
bool readRayFile(const std::string& fileName, std::vector<WorkRay>& rays, std::string& message);
bool readHitFile(const std::string& fileName, std::vector<WorkHit>& hits, std::string& message);
