// Mesh files: reading, smooth vertex normals, centring and the bounding box.
#include "scene/mesh.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/memory_available.h"
#include "scene/imported_model.h"
#include "scene/mesh_formats.h"
#include "scene/working_range.h"

namespace {

constexpr float kFileScale = 10;           // mesh files are in tenths of scene units
// A vertex of a model file gets at most this many smooth groups; faces past them join the group
// nearest in direction, so that a vertex shared by a great many faces costs linear time.
constexpr std::size_t kMaxSmoothGroups = 32;
constexpr float kBoxSentinel = 1000;       // updateBox starts from +-1000, not the largest float
const Vec3 kLoneVertexNormal(0, 1, 0);     // normal of a vertex that no usable face touches

// Reads whitespace-separated numbers exactly as formatted stream input (>> int, >> float) in
// the classic locale accepts them: optional sign, digits, for floats an optional point and an
// optional exponent. A number ends at the first character that cannot continue it, so that
// "1.5.3" reads as 1.5 and then .3, as a stream would.
class NumberReader {
public:
    // End: nothing but white space left; TooLarge, TooSmall: an integer outside the int range.
    enum Status { Ok, End, Bad, TooLarge, TooSmall };

    NumberReader(const char* begin, const char* end) : begin_(begin), next_(begin), end_(end) {}

    Status readInt(int& value) {
        if (!skipSpace()) return End;
        tokenStart_ = next_;
        bool negative = false;
        if (*next_ == '+' || *next_ == '-') negative = *next_++ == '-';
        long long magnitude = 0;
        bool overflow = false;
        const char* digits = next_;
        for (; next_ < end_ && isDigit(*next_); ++next_) {
            magnitude = magnitude * 10 + (*next_ - '0');
            if (magnitude > static_cast<long long>(INT_MAX) + 1) {
                overflow = true;
                magnitude = static_cast<long long>(INT_MAX) + 1;
            }
        }
        if (next_ == digits) return Bad;
        long long signedValue = negative ? -magnitude : magnitude;
        if (overflow || signedValue > INT_MAX || signedValue < INT_MIN)
            return negative ? TooSmall : TooLarge;
        value = static_cast<int>(signedValue);
        return Ok;
    }

    Status readFloat(float& value) {
        if (!skipSpace()) return End;
        tokenStart_ = next_;
        const char* p = next_;
        bool negative = false;
        if (*p == '+' || *p == '-') negative = *p++ == '-';

        // Mantissa: digits with at most one point; the exponent needs a mantissa digit first.
        unsigned long long mantissa = 0;
        bool mantissaExact = true;  // false once the digits no longer fit the integer
        int mantissaDigits = 0, fractionDigits = 0;
        bool seenPoint = false;
        for (; p < end_; ++p) {
            if (isDigit(*p)) {
                ++mantissaDigits;
                if (seenPoint) ++fractionDigits;
                if (mantissa < 100000000000000000ULL)
                    mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
                else
                    mantissaExact = false;
            } else if (*p == '.' && !seenPoint) {
                seenPoint = true;
            } else {
                break;
            }
        }
        int exponent = 0;
        if (mantissaDigits > 0 && p < end_ && (*p == 'e' || *p == 'E')) {
            ++p;
            bool negativeExponent = false;
            if (p < end_ && (*p == '+' || *p == '-')) negativeExponent = *p++ == '-';
            for (; p < end_ && isDigit(*p); ++p)
                if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
            if (negativeExponent) exponent = -exponent;
        }
        const char* tokenEnd = p;
        next_ = tokenEnd;
        if (mantissaDigits == 0) return Bad;

        // Fast exact path: a mantissa below 2^24 and a power of ten up to 10^10 are both exact
        // floats, so one correctly rounded multiply or divide gives the correctly rounded value.
        int powerOfTen = exponent - fractionDigits;
        bool exponentComplete = tokenEnd[-1] != 'e' && tokenEnd[-1] != 'E' &&
                                tokenEnd[-1] != '+' && tokenEnd[-1] != '-';
        if (mantissaExact && exponentComplete && mantissa <= (1ULL << 24) && powerOfTen >= -10 &&
            powerOfTen <= 10) {
            static const float kPowers[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                              1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
            float m = static_cast<float>(mantissa);
            float magnitude = powerOfTen >= 0 ? m * kPowers[powerOfTen] : m / kPowers[-powerOfTen];
            value = negative ? -magnitude : magnitude;
            return Ok;
        }

        // Everything else goes to the C library, as the stream itself does; a token longer than
        // any number anyone writes is refused rather than copied.
        if (tokenEnd - tokenStart_ > kLongestNumber) return Bad;
        std::string token(tokenStart_, tokenEnd);
        char* parsedEnd = nullptr;
        float parsed = strtof_l(token.c_str(), &parsedEnd, classicLocale());
        if (parsedEnd != token.c_str() + token.size()) return Bad;  // e.g. "1e" or "1e+"
        if (std::isinf(parsed)) return Bad;                         // out of float range
        value = parsed;
        return Ok;
    }

    // Bytes not yet read: every number still to come takes at least two of them (one digit
    // and one separator), which bounds the counts a file can honestly claim.
    std::size_t remaining() const { return static_cast<std::size_t>(end_ - next_); }

    // Line (from 1) on which the last number attempted starts.
    long line() const {
        long lines = 1;
        for (const char* p = begin_; p < tokenStart_; ++p) lines += *p == '\n';
        return lines;
    }

private:
    static constexpr std::ptrdiff_t kLongestNumber = 4096;   // far past any float's digits
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isSpace(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }
    bool skipSpace() {
        while (next_ < end_ && isSpace(*next_)) ++next_;
        tokenStart_ = next_;
        return next_ < end_;
    }
    static locale_t classicLocale() {
        static locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        return classic;
    }

    const char* begin_;
    const char* next_;
    const char* end_;
    const char* tokenStart_ = nullptr;
};

// Explains a failed read of one number: the text ran out, held a number outside the int range,
// or held something else there.
std::string describeFailure(NumberReader::Status status, const NumberReader& in,
                            const std::string& what) {
    if (status == NumberReader::End) return "the file ends before " + what;
    const std::string line = " (line " + std::to_string(in.line()) + ")";
    if (status == NumberReader::TooLarge) return what + " is too large" + line;
    if (status == NumberReader::TooSmall) return what + " is too small" + line;
    return what + " is not a valid number" + line;
}

// Unit normal of triangle corner k with neighbours prev and next: the cross product of the
// incoming and outgoing edges, divided by its length. Returns false for a zero-length product
// (coincident or collinear corners): such a corner has no direction to contribute.
bool cornerNormal(Vec3 previous, Vec3 corner, Vec3 next, Vec3& unit) {
    Vec3 product = cross(corner - previous, next - corner);
    float productLength = length(product);
    // Below 1e-18 the squares inside length() fall into the denormals and lose their precision.
    if (productLength > 1e-18f && std::isfinite(productLength)) {
        unit = product / productLength;
        return true;
    }
    // Very small or very large coordinates can underflow or overflow in single precision;
    // double holds every product of two floats, so it tells a real face from a degenerate one.
    double ax = double(corner.x) - previous.x, ay = double(corner.y) - previous.y,
           az = double(corner.z) - previous.z;
    double bx = double(next.x) - corner.x, by = double(next.y) - corner.y,
           bz = double(next.z) - corner.z;
    double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
    double wideLength = std::sqrt(cx * cx + cy * cy + cz * cz);
    if (!(wideLength > 0) || !std::isfinite(wideLength)) return false;
    unit = Vec3(float(cx / wideLength), float(cy / wideLength), float(cz / wideLength));
    return true;
}

std::string extensionOf(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return path.substr(dot);
}

// UTF-16 and UTF-32 text is refused for the imported formats too, but for Collada, whose XML
// declares its own encoding and is read as such.
std::string importedEncodingFault(const char* bytes, std::size_t size, const std::string& name) {
    std::string extension = extensionOf(name);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".dae" || extension == ".xml") return "";
    return unsupportedEncoding(bytes, size);
}

// Every failure leaves an empty mesh with the sentinel box and one line on the error stream.
bool failLoad(Mesh& mesh, const std::string& name, const std::string& reason) {
    delete[] mesh.vertices;
    delete[] mesh.normals;
    mesh.vertices = mesh.normals = nullptr;
    mesh.triangleCount = 0;
    ++mesh.revision;
    mesh.updateBox();
    mesh.loadError = "Cannot load mesh file \"" + name + "\": " + reason;
    errorConsole() << mesh.loadError << std::endl;
    return false;
}

// The mesh's corners and normals (24 bytes a corner) and setTriangles' sums per vertex (25
// bytes): "" when they fit in the memory available, else the reason to refuse the file.
std::string meshShortfall(std::size_t corners, std::size_t vertices) {
    const int64_t needed = int64_t(corners) * 24 + int64_t(vertices) * 25;
    const int64_t available = availableMemoryBytes();
    if (needed <= available) return "";
    return "its " + groupedCount(int64_t(corners / 3)) + " triangles need about " + memorySizeText(needed) + ", " +
           memorySizeText(available) + " available";
}

}  // namespace

Mesh::Mesh(const std::string& fileName, int normalSign_, const std::string& directory) {
    normalSign = normalSign_;
    load(directory + fileName);
    recenter();
    material = std::make_shared<Material>();
}

Mesh::~Mesh() {
    if (objectDrawing.meshGone) objectDrawing.meshGone(*this);
    delete[] vertices;
    delete[] normals;
}

bool Mesh::load(const std::string& path) {
    // Only a regular file is read: a folder has no text, and a named pipe or a device may never
    // end (or, a pipe with no writer, never start), so neither is even opened.
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return failLoad(*this, path, "it cannot be opened or read");
    const char* notAFile = S_ISDIR(info.st_mode)    ? "a folder"
                           : S_ISFIFO(info.st_mode) ? "a named pipe"
                           : S_ISCHR(info.st_mode)  ? "a character device"
                           : S_ISBLK(info.st_mode)  ? "a block device"
                           : S_ISSOCK(info.st_mode) ? "a socket"
                           : S_ISREG(info.st_mode)  ? nullptr
                                                    : "not a regular file";
    if (notAFile != nullptr) return failLoad(*this, path, std::string("it is ") + notAFile + ", not a file");
    // The whole file is held while it is read: one larger than the memory left is refused unread.
    const int64_t fileBytes = int64_t(info.st_size);
    const int64_t available = availableMemoryBytes();
    if (fileBytes > available) {
        return failLoad(*this, path, "its " + memorySizeText(fileBytes) + " do not fit in the " +
                                         memorySizeText(available) + " of memory available");
    }
    try {
        // O_NONBLOCK: should the path have become a pipe since stat, opening it cannot wait.
        const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0) return failLoad(*this, path, "it cannot be opened or read");
        struct stat opened;
        if (fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            close(descriptor);
            return failLoad(*this, path, "it is not a file any more");
        }
        // Read into one block of the file's size and a byte, so that the read finding its end
        // needs no room more; a file grown since is read to its end all the same.
        std::string text(size_t(opened.st_size) + 1, '\0');
        size_t filled = 0;
        bool readable = true;
        for (;;) {
            if (filled == text.size()) text.resize(text.size() + (size_t(1) << 16));
            const ssize_t got = read(descriptor, &text[filled], text.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) readable = false;
            if (got <= 0) break;
            filled += size_t(got);
        }
        close(descriptor);
        text.resize(filled);
        if (!readable) return failLoad(*this, path, "it cannot be opened or read");
        const MeshFormat format = meshFormatFor(path);
        if (format != MeshFormat::Imported) return loadFromBytes(text.data(), text.size(), path, format);
        // Through the file itself, so that a .gltf finds the buffers it names beside it.
        return loadImported(text.data(), text.size(), path, true);
    } catch (const std::bad_alloc&) {
        // Estimate: the file's bytes, and its lists at about as many bytes again per byte, with
        // the mesh's corners and normals (meshShortfall checks the last step before it is made).
        return failLoad(*this, path, "about " + memorySizeText(3 * fileBytes) + " needed, " +
                                         memorySizeText(availableMemoryBytes()) + " available");
    }
}

bool Mesh::loadImported(const char* bytes, std::size_t size, const std::string& name, bool fromFile) {
    delete[] vertices;
    delete[] normals;
    vertices = normals = nullptr;
    triangleCount = 0;
    loadError.clear();
    IndexedTriangles model;
    std::string reason = importedEncodingFault(bytes, size, name);
    if (!reason.empty()) return failLoad(*this, name, reason);
    const bool read = fromFile ? readImportedFile(name, bytes, size, model, reason)
                               : readImported(bytes, size, extensionOf(name), model, reason);
    if (!read) return failLoad(*this, name, reason);
    const std::string shortfall = meshShortfall(model.corners.size(), model.positions.size());
    if (!shortfall.empty()) return failLoad(*this, name, shortfall);
    console() << "Loading from .obj file" << std::endl;
    setTriangles(model.positions, model.corners, kCreaseAngleDegrees);
    return true;
}

bool Mesh::loadFromText(const char* text, std::size_t size, const std::string& name) {
    delete[] vertices;
    delete[] normals;
    vertices = normals = nullptr;
    triangleCount = 0;
    loadError.clear();

    auto fail = [&](const std::string& reason) { return failLoad(*this, name, reason); };

    NumberReader in(text, text + size);
    NumberReader::Status status;

    // Vertex count.
    int vertexCount = 0;
    if ((status = in.readInt(vertexCount)) != NumberReader::Ok)
        return fail(describeFailure(status, in, "the vertex count"));
    if (vertexCount < 0) return fail("the vertex count " + std::to_string(vertexCount) + " is negative");
    if (static_cast<std::size_t>(vertexCount) > in.remaining() / 2 / 3)
        return fail("it claims " + std::to_string(vertexCount) + " vertices, more than its " +
                    std::to_string(size) + " bytes can hold");
    // The load line follows an accepted vertex count, so a file that cannot be opened or does
    // not even start with a count prints only its error line.
    console() << "Loading from .obj file" << std::endl;

    // Vertices, scaled while reading.
    std::vector<Vec3> positions(static_cast<std::size_t>(vertexCount));
    for (int v = 0; v < vertexCount; ++v) {
        for (int axis = 0; axis < 3; ++axis) {
            float coordinate = 0;
            if ((status = in.readFloat(coordinate)) != NumberReader::Ok)
                return fail(describeFailure(status, in,
                                            "coordinate " + std::to_string(axis) + " of vertex " +
                                                std::to_string(v)));
            positions[v][axis] = coordinate * kFileScale;
            // Also catches a coordinate too large to scale (an infinite product).
            if (!insideWorkingRange(positions[v][axis]))
                return fail("vertex " + std::to_string(v) + " lies outside the working range of +-" +
                            std::to_string(static_cast<long>(kWorkingRange)) + " units (line " +
                            std::to_string(in.line()) + ")");
        }
    }

    // Triangle count.
    int count = 0;
    if ((status = in.readInt(count)) != NumberReader::Ok)
        return fail(describeFailure(status, in, "the triangle count"));
    if (count < 0) return fail("the triangle count " + std::to_string(count) + " is negative");
    if (static_cast<std::size_t>(count) > in.remaining() / 2 / 4 || count > INT_MAX / 3)
        return fail("it claims " + std::to_string(count) + " triangles, more than its " +
                    std::to_string(size) + " bytes can hold");

    std::vector<int> cornerVertex(3 * static_cast<std::size_t>(count));
    for (int t = 0; t < count; ++t) {
        std::size_t base = 3 * static_cast<std::size_t>(t);
        for (int k = 0; k < 3; ++k) {
            int index = 0;
            if ((status = in.readInt(index)) != NumberReader::Ok)
                return fail(describeFailure(status, in,
                                            "corner " + std::to_string(k) + " of triangle " +
                                                std::to_string(t)));
            if (index < 0 || index >= vertexCount)
                return fail("triangle " + std::to_string(t) + " has the corner index " +
                            std::to_string(index) + ", outside 0.." + std::to_string(vertexCount - 1) +
                            " (line " + std::to_string(in.line()) + ")");
            cornerVertex[base + k] = index;
        }
        int ignored = 0;
        if ((status = in.readInt(ignored)) != NumberReader::Ok)
            return fail(describeFailure(status, in,
                                        "the fourth number of triangle " + std::to_string(t)));
    }
    const std::string shortfall = meshShortfall(cornerVertex.size(), positions.size());
    if (!shortfall.empty()) return fail(shortfall);
    setTriangles(positions, cornerVertex);
    return true;
}

bool Mesh::loadFromBytes(const char* bytes, std::size_t size, const std::string& name, MeshFormat format) {
    if (format == MeshFormat::Imported) return loadImported(bytes, size, name, false);
    const std::string encoding = unsupportedEncoding(bytes, size);
    if (!encoding.empty()) return failLoad(*this, name, encoding);
    const std::size_t mark = utf8MarkLength(bytes, size);
    bytes += mark;
    size -= mark;
    if (format == MeshFormat::Text) return loadFromText(bytes, size, name);
    delete[] vertices;
    delete[] normals;
    vertices = normals = nullptr;
    triangleCount = 0;
    loadError.clear();
    IndexedTriangles model;
    std::string reason;
    const bool read = format == MeshFormat::Obj ? readObj(bytes, size, model, reason)
                                                : readPly(bytes, size, model, reason);
    if (!read) return failLoad(*this, name, reason);
    const std::string shortfall = meshShortfall(model.corners.size(), model.positions.size());
    if (!shortfall.empty()) return failLoad(*this, name, shortfall);
    for (const std::string& warning : model.warnings)
        errorConsole() << "Mesh file \"" << name << "\": " << warning << std::endl;
    console() << "Loading from .obj file" << std::endl;
    setTriangles(model.positions, model.corners, kCreaseAngleDegrees);
    return true;
}

void Mesh::setTriangles(const std::vector<Vec3>& positions, const std::vector<int>& cornerVertex,
                        float creaseDegrees) {
    delete[] vertices;
    delete[] normals;
    const std::size_t cornerCount = cornerVertex.size();
    vertices = new Vec3[cornerCount];
    normals = new Vec3[cornerCount];
    if (creaseDegrees > 0) {
        setCreasedNormals(positions, cornerVertex, creaseDegrees);
        triangleCount = static_cast<int>(cornerCount / 3);
        ++revision;
        updateBox();
        return;
    }
    std::vector<Vec3> normalSums(positions.size());
    // A vertex whose face normals cancel out (a two-sided sheet) falls back to its first face's.
    std::vector<Vec3> firstNormal(positions.size());
    std::vector<unsigned char> touched(positions.size(), 0);

    // Corners copied out of the vertex list, unit face normals summed per vertex in file order.
    for (std::size_t base = 0; base + 2 < cornerCount; base += 3) {
        for (int k = 0; k < 3; ++k) vertices[base + k] = positions[cornerVertex[base + k]];
        for (int k = 0; k < 3; ++k) {
            int previous = (k + 2) % 3, next = (k + 1) % 3;
            Vec3 unit;
            if (!cornerNormal(vertices[base + previous], vertices[base + k], vertices[base + next],
                              unit))
                continue;
            int vertex = cornerVertex[base + k];
            normalSums[vertex] += unit;
            if (!touched[vertex]) {
                touched[vertex] = 1;
                firstNormal[vertex] = unit;
            }
        }
    }

    // Vertex normals: the normalised sums, oriented by normalSign.
    for (std::size_t v = 0; v < normalSums.size(); ++v) {
        float sumLength = length(normalSums[v]);
        Vec3 unit = touched[v] ? firstNormal[v] : kLoneVertexNormal;
        if (sumLength > 0 && sumLength < 1e-18f) {
            // Faces that all but cancel out: their tiny sum is normalised in double, where its
            // squares keep their precision.
            const Vec3 sum = normalSums[v];
            const double wide = std::sqrt(double(sum.x) * sum.x + double(sum.y) * sum.y + double(sum.z) * sum.z);
            unit = Vec3(float(sum.x / wide), float(sum.y / wide), float(sum.z / wide));
        } else if (sumLength > 0) {
            Vec3 normalised = normalSums[v] / sumLength;
            if (std::isfinite(normalised.x) && std::isfinite(normalised.y) &&
                std::isfinite(normalised.z))
                unit = normalised;
        }
        normalSums[v] = unit;
    }
    float sign = static_cast<float>(normalSign);
    for (std::size_t corner = 0; corner < cornerCount; ++corner)
        normals[corner] = normalSums[cornerVertex[corner]] * sign;

    triangleCount = static_cast<int>(cornerCount / 3);
    ++revision;
    updateBox();
}

void Mesh::setCreasedNormals(const std::vector<Vec3>& positions, const std::vector<int>& cornerVertex,
                             float creaseDegrees) {
    const std::size_t cornerCount = cornerVertex.size();
    const std::size_t vertexCount = positions.size();
    const float cosCrease = std::cos(creaseDegrees * 0.0174532925f);

    // Each corner's unit face normal, where its triangle has one.
    std::vector<Vec3> unit(cornerCount);
    std::vector<unsigned char> hasUnit(cornerCount, 0);
    for (std::size_t base = 0; base + 2 < cornerCount; base += 3) {
        for (int k = 0; k < 3; ++k) vertices[base + k] = positions[cornerVertex[base + k]];
        for (int k = 0; k < 3; ++k) {
            const int previous = (k + 2) % 3, next = (k + 1) % 3;
            hasUnit[base + k] = cornerNormal(vertices[base + previous], vertices[base + k],
                                             vertices[base + next], unit[base + k]);
        }
    }

    // The corners at each vertex, in file order (counting sort).
    std::vector<std::size_t> start(vertexCount + 1, 0);
    for (std::size_t c = 0; c < cornerCount; ++c) ++start[cornerVertex[c] + 1];
    for (std::size_t v = 0; v < vertexCount; ++v) start[v + 1] += start[v];
    std::vector<std::size_t> cornersAt(cornerCount);
    {
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (std::size_t c = 0; c < cornerCount; ++c) cornersAt[fill[cornerVertex[c]]++] = c;
    }

    struct Group {
        Vec3 first;  // the unit normal of the face that opened the group
        Vec3 sum;
    };
    std::vector<Group> groups;
    std::vector<std::size_t> groupOf(cornerCount, 0);
    const float sign = static_cast<float>(normalSign);
    for (std::size_t v = 0; v < vertexCount; ++v) {
        groups.clear();
        for (std::size_t i = start[v]; i < start[v + 1]; ++i) {
            const std::size_t c = cornersAt[i];
            if (!hasUnit[c]) continue;
            std::size_t chosen = groups.size(), nearest = 0;
            float nearestDot = -2;
            for (std::size_t g = 0; g < groups.size(); ++g) {
                const float d = dot(groups[g].first, unit[c]);
                if (d >= cosCrease) {
                    chosen = g;
                    break;
                }
                if (d > nearestDot) nearestDot = d, nearest = g;
            }
            if (chosen == groups.size()) {
                if (groups.size() < kMaxSmoothGroups) groups.push_back({unit[c], Vec3(0, 0, 0)});
                else chosen = nearest;
            }
            groups[chosen].sum += unit[c];
            groupOf[c] = chosen;
        }
        // Each group's normal; a sum that cancels out (possible only past the group limit)
        // keeps the group's first face's.
        for (Group& g : groups) {
            const float sumLength = length(g.sum);
            g.sum = sumLength > 1e-6f ? g.sum / sumLength : g.first;
        }
        // Corners of degenerate triangles take the vertex's first group's normal.
        const Vec3 fallback = groups.empty() ? kLoneVertexNormal : groups[0].sum;
        for (std::size_t i = start[v]; i < start[v + 1]; ++i) {
            const std::size_t c = cornersAt[i];
            normals[c] = (hasUnit[c] ? groups[groupOf[c]].sum : fallback) * sign;
        }
    }
}

void Mesh::draw() {
    if (objectDrawing.mesh) objectDrawing.mesh(*this);
}

void Mesh::drawPanel() {
    if (objectDrawing.meshPanel) objectDrawing.meshPanel(*this);
}

void Mesh::recenter() {
    Vec3 middle = (box.min + box.max) * 0.5f;
    for (int corner = 0; corner < 3 * triangleCount; ++corner) vertices[corner] -= middle;
    ++revision;
    updateBox();
}

void Mesh::scaleBy(float factor) {
    for (int corner = 0; corner < 3 * triangleCount; ++corner) vertices[corner] = vertices[corner] * factor;
    ++revision;
    updateBox();
}

void Mesh::updateBox() {
    box.min = Vec3(kBoxSentinel, kBoxSentinel, kBoxSentinel);
    box.max = Vec3(-kBoxSentinel, -kBoxSentinel, -kBoxSentinel);
    for (int corner = 0; corner < 3 * triangleCount; ++corner) {
        Vec3 q = transformPoint(transform.matrix, vertices[corner]);
        for (int axis = 0; axis < 3; ++axis) {
            if (q[axis] < box.min[axis]) box.min[axis] = q[axis];
            if (q[axis] > box.max[axis]) box.max[axis] = q[axis];
        }
    }
}
