// Ray and hit files, written and read byte by byte so that the host's byte order plays no part.
#include "bench/ray_file.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Both magics are eight characters: header() copies 8 bytes and checkHeader() compares 8, so the
// terminating zero never reaches a file.
const char kRayMagic[] = "TOLVRAYS";
const char kHitMagic[] = "TOLVHITS";

// Least significant byte first, taken by shifts and not from memory: 0x01020304 goes out as 04 03
// 02 01 on every host.
void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFFu);
}
void putU64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out += char((v >> (8 * i)) & 0xFFu);
}
// Copies the bit pattern, so infinities and negative zero come back unchanged. 1.0f is 0x3F800000
// and is written 00 00 80 3F.
void putFloat(std::string& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    putU32(out, bits);
}
// Does no bounds check: the caller must know that at + 4 bytes exist, which checkHeader() settles
// for the parsers. The uint8_t cast matters where char is signed; without it a byte of 0xFF would
// widen to 0xFFFFFFFF and overwrite the higher bytes of the result.
uint32_t getU32(const std::string& in, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(in[at + i])) << (8 * i);
    return v;
}
uint64_t getU64(const std::string& in, size_t at) {
    uint64_t v = 0;
    // Widened to 64 bits before the shift, since shifting a 32-bit value by 32 or more is
    // undefined.
    for (int i = 0; i < 8; ++i) v |= uint64_t(uint8_t(in[at + i])) << (8 * i);
    return v;
}
float getFloat(const std::string& in, size_t at) {
    const uint32_t bits = getU32(in, at);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Layout: magic at 0, version at 8, record size at 12, count at 16, 24 bytes in all. checkHeader()
// reads the same offsets, so the two change together.
std::string header(const char* magic, uint32_t recordBytes, uint64_t count) {
    std::string out(magic, 8);
    putU32(out, kRayFileVersion);
    putU32(out, recordBytes);
    putU64(out, count);
    return out;
}

// Checks the header and the length; on success `count` is the record count.
bool checkHeader(const std::string& bytes, const std::string& fileName, const char* magic, const char* what,
                 uint32_t recordBytes, uint64_t& count, std::string& message) {
    const std::string name = "'" + fileName + "'";
    // The magic is judged before the header length, so a short file of another kind is reported as
    // the wrong kind and not as cut short. The size test comes first to keep memcmp inside the
    // string.
    if (bytes.size() < 8 || std::memcmp(bytes.data(), magic, 8) != 0) {
        message = name + " is not a " + what + " file (it does not begin with \"" + magic + "\")";
        return false;
    }
    if (bytes.size() < kRayFileHeaderBytes) {
        message = name + " is cut short: its header needs " + std::to_string(kRayFileHeaderBytes) +
                  " bytes, the file has " + std::to_string(bytes.size());
        return false;
    }
    const uint32_t version = getU32(bytes, 8);
    if (version != kRayFileVersion) {
        message = name + " is a " + what + " file of version " + std::to_string(version) +
                  "; this program reads version " + std::to_string(kRayFileVersion);
        return false;
    }
    const uint32_t size = getU32(bytes, 12);
    if (size != recordBytes) {
        message = name + " gives " + std::to_string(size) + " bytes per record; version 1 has " +
                  std::to_string(recordBytes);
        return false;
    }
    count = getU64(bytes, 16);
    const uint64_t body = uint64_t(bytes.size() - kRayFileHeaderBytes);
    // Dividing before multiplying keeps a huge count from wrapping round to a small, plausible
    // length. With 32-byte records and a 64-byte body, a count of 2 gives 64, while any larger
    // count gives UINT64_MAX and fails the next test.
    const uint64_t expected = count <= body / recordBytes ? count * recordBytes : UINT64_MAX;
    if (body < expected) {
        message = name + " is cut short: its header says " + std::to_string(count) + " records (" +
                  (expected == UINT64_MAX ? std::string("more bytes than any file holds")
                                          : std::to_string(expected) + " bytes after the header") +
                  "), the file has " + std::to_string(body) + " bytes after the header";
        return false;
    }
    if (body > expected) {
        message = name + " is too long: its header says " + std::to_string(count) + " records (" +
                  std::to_string(expected) + " bytes after the header), the file has " + std::to_string(body);
        return false;
    }
    // From here the body is exactly count * recordBytes long. The parsers rely on this to size
    // their vectors by the count and to read each record without further length checks.
    return true;
}

// An empty file is no error here: it gives empty bytes, which checkHeader() then turns down for
// lacking the magic.
bool readWholeFile(const std::string& fileName, std::string& bytes, std::string& message) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        message = "cannot open '" + fileName + "': " + std::strerror(errno);
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        message = "cannot read '" + fileName + "'";
        return false;
    }
    bytes = buffer.str();
    return true;
}

bool writeWholeFile(const std::string& fileName, const std::string& bytes, std::string& message) {
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), std::streamsize(bytes.size()));
    // Buffered bytes may reach the file only on closing, so the stream is tested again after
    // close() to catch a write that fails that late.
    if (out) out.close();
    if (!out) {
        message = "cannot write '" + fileName + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

// Each record is eight floats, 32 bytes, in the order whose offsets parseRayFile() spells out. Two
// rays make 24 + 64 = 88 bytes; no rays make a bare header, which reads back as an empty list.
std::string rayFileBytes(const std::vector<WorkRay>& rays) {
    std::string out = header(kRayMagic, kRayRecordBytes, rays.size());
    out.reserve(out.size() + rays.size() * kRayRecordBytes);
    for (const WorkRay& ray : rays) {
        for (int a = 0; a < 3; ++a) putFloat(out, ray.origin[a]);
        for (int a = 0; a < 3; ++a) putFloat(out, ray.direction[a]);
        putFloat(out, ray.tMin);
        putFloat(out, ray.tMax);
    }
    return out;
}

std::string hitFileBytes(const std::vector<WorkHit>& hits) {
    std::string out = header(kHitMagic, kHitRecordBytes, hits.size());
    out.reserve(out.size() + hits.size() * kHitRecordBytes);
    for (const WorkHit& hit : hits) {
        // A miss is written in one form whatever its fields hold: infinity, then -1 as 0xFFFFFFFF.
        // parseHitFile() accepts no other form of miss.
        putFloat(out, hit.hit() ? hit.distance : INFINITY);
        putU32(out, uint32_t(hit.hit() ? hit.triangle : -1));
    }
    return out;
}

bool parseRayFile(const std::string& bytes, const std::string& fileName, std::vector<WorkRay>& rays,
                  std::string& message) {
    uint64_t count = 0;
    if (!checkHeader(bytes, fileName, kRayMagic, "ray", kRayRecordBytes, count, message)) return false;
    // Filled apart from the caller's vector and swapped in at the end, so a bad record leaves
    // `rays` untouched.
    std::vector<WorkRay> read(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        const size_t at = kRayFileHeaderBytes + size_t(i) * kRayRecordBytes;
        WorkRay& ray = read[size_t(i)];
        ray.origin = Vec3(getFloat(bytes, at), getFloat(bytes, at + 4), getFloat(bytes, at + 8));
        ray.direction = Vec3(getFloat(bytes, at + 12), getFloat(bytes, at + 16), getFloat(bytes, at + 20));
        ray.tMin = getFloat(bytes, at + 24);
        ray.tMax = getFloat(bytes, at + 28);
        const char* fault = nullptr;
        for (int a = 0; a < 3; ++a) {
            if (!std::isfinite(ray.origin[a]) || !std::isfinite(ray.direction[a])) fault = "a coordinate that is not a finite number";
        }
        if (fault == nullptr && ray.direction == Vec3(0, 0, 0)) fault = "a zero direction";
        // Written as a negated condition because comparisons with NaN are false, so NaN is refused
        // too.
        if (fault == nullptr && !(ray.tMin >= 0 && std::isfinite(ray.tMin))) fault = "a minimum distance that is negative or not finite";
        // An infinite maximum passes, meaning no far limit, and so does one equal to the minimum.
        if (fault == nullptr && !(ray.tMax >= ray.tMin)) fault = "a maximum distance below the minimum or not a number";
        if (fault != nullptr) {
            message = "'" + fileName + "': ray " + std::to_string(i) + " has " + fault;
            return false;
        }
    }
    rays.swap(read);
    return true;
}

bool parseHitFile(const std::string& bytes, const std::string& fileName, std::vector<WorkHit>& hits,
                  std::string& message) {
    uint64_t count = 0;
    if (!checkHeader(bytes, fileName, kHitMagic, "hit", kHitRecordBytes, count, message)) return false;
    std::vector<WorkHit> read(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        const size_t at = kRayFileHeaderBytes + size_t(i) * kHitRecordBytes;
        read[size_t(i)].distance = getFloat(bytes, at);
        read[size_t(i)].triangle = int32_t(getU32(bytes, at + 4));
        const WorkHit& hit = read[size_t(i)];
        // The two fields must agree: triangle 5 with an infinite distance is refused, and so is -2
        // with any distance. The triangle number is not compared with any scene, so an index too
        // large for the caller's mesh gets through.
        const bool consistent = hit.triangle >= 0 ? std::isfinite(hit.distance) && hit.distance >= 0
                                                  : hit.triangle == -1 && hit.distance == INFINITY;
        if (!consistent) {
            message = "'" + fileName + "': answer " + std::to_string(i) +
                      " is neither a hit (a triangle number and a finite distance) nor a miss (-1 and infinity)";
            return false;
        }
    }
    hits.swap(read);
    return true;
}

// The whole file is built in memory first, so the output is opened, and any old content truncated,
// only once the bytes are ready.
bool writeRayFile(const std::string& fileName, const std::vector<WorkRay>& rays, std::string& message) {
    return writeWholeFile(fileName, rayFileBytes(rays), message);
}

bool writeHitFile(const std::string& fileName, const std::vector<WorkHit>& hits, std::string& message) {
    return writeWholeFile(fileName, hitFileBytes(hits), message);
}

bool readRayFile(const std::string& fileName, std::vector<WorkRay>& rays, std::string& message) {
    std::string bytes;
    // Parsing runs only if reading succeeded, so `message` comes from the step that failed.
    return readWholeFile(fileName, bytes, message) && parseRayFile(bytes, fileName, rays, message);
}

bool readHitFile(const std::string& fileName, std::vector<WorkHit>& hits, std::string& message) {
    std::string bytes;
    // As with rays, `hits` changes only when the whole file has been accepted.
    return readWholeFile(fileName, bytes, message) && parseHitFile(bytes, fileName, hits, message);
}
