// Wavefront OBJ (through tinyobjloader's line-by-line callbacks) and PLY (a reader of our own).
#include "scene/mesh_formats.h"

#include <locale.h>
#include <tiny_obj_loader.h>

#include <assimp/Importer.hpp>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <streambuf>

namespace {

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool finite(Vec3 p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Fans a polygon of n corners into n - 2 triangles (0, i, i + 1).
template <typename Corner>
void fan(const Corner* polygon, std::size_t n, std::vector<int>& corners) {
    for (std::size_t i = 1; i + 1 < n; ++i) {
        corners.push_back(polygon[0]);
        corners.push_back(polygon[i]);
        corners.push_back(polygon[i + 1]);
    }
}

// ---------------------------------------------------------------------------------------------
// OBJ

// The bytes as a stream, without a copy.
class MemoryBuffer : public std::streambuf {
public:
    MemoryBuffer(const char* bytes, std::size_t size) {
        char* begin = const_cast<char*>(bytes);
        setg(begin, begin, begin + size);
    }
};

// Line (from 1) of the ordinal-th vertex ('v') or face ('f') record, counted as tinyobjloader
// splits and reads lines: "\n", "\r" and "\r\n" end a line; a line's text ends at its first NUL
// byte; a record is its letter after leading blanks and followed by a blank, and a face record
// needs at least one corner to count.
long objRecordLine(const char* bytes, std::size_t size, char letter, long ordinal) {
    long line = 0, seen = 0;
    std::size_t position = 0;
    std::string text;
    while (position < size) {
        std::size_t end = position;
        while (end < size && bytes[end] != '\n' && bytes[end] != '\r') ++end;
        text.assign(bytes + position, end - position);
        position = end;
        if (position < size) {
            const char ending = bytes[position++];
            if (ending == '\r' && position < size && bytes[position] == '\n') ++position;
        }
        ++line;
        const char* token = text.c_str();
        token += std::strspn(token, " \t");
        if (token[0] != letter || (token[1] != ' ' && token[1] != '\t')) continue;
        if (letter == 'f') {
            const char* first = token + 2 + std::strspn(token + 2, " \t");
            if (*first == '\0') continue;
        }
        if (seen++ == ordinal) return line;
    }
    return line;
}

// A line longer than this is refused before the OBJ reader takes it (it holds a copy of each
// line): no vertex, face or other record comes near it, and a file of one endless line would
// otherwise cost its size again.
constexpr std::size_t kLongestObjLine = std::size_t(64) << 20;

// Whether a vertex coordinate is a decimal number as the OBJ reader reads one: a sign, digits
// with at most one point (at least one digit), an exponent with digits. The reader turns
// anything else ("nan", "inf", a word) into 0 without a word.
bool objNumber(const char* begin, const char* end) {
    const char* p = begin;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    std::size_t digits = 0;
    while (p < end && std::isdigit(static_cast<unsigned char>(*p))) ++p, ++digits;
    if (p < end && *p == '.') {
        ++p;
        while (p < end && std::isdigit(static_cast<unsigned char>(*p))) ++p, ++digits;
    }
    if (digits == 0) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        const char* exponent = p;
        while (p < end && std::isdigit(static_cast<unsigned char>(*p))) ++p;
        if (p == exponent) return false;
    }
    return p == end;
}

// Before the OBJ reader runs: every line (split as objRecordLine splits them) no longer than
// kLongestObjLine, and the three coordinates a vertex record gives decimal numbers. False with
// the reason, naming the line, at the first that is not.
bool checkObjLines(const char* bytes, std::size_t size, std::string& reason) {
    long line = 0;
    std::size_t position = 0;
    while (position < size) {
        const std::size_t start = position;
        std::size_t end = position;
        while (end < size && bytes[end] != '\n' && bytes[end] != '\r') ++end;
        position = end;
        if (position < size) {
            const char ending = bytes[position++];
            if (ending == '\r' && position < size && bytes[position] == '\n') ++position;
        }
        ++line;
        if (end - start > kLongestObjLine) {
            reason = "the line is " + std::to_string(end - start) + " bytes long, longer than any record (line " +
                     std::to_string(line) + ")";
            return false;
        }
        // The line's text ends at its first NUL byte.
        const char* text = bytes + start;
        const char* textEnd = static_cast<const char*>(std::memchr(text, '\0', end - start));
        if (textEnd == nullptr) textEnd = bytes + end;
        const char* p = text;
        while (p < textEnd && (*p == ' ' || *p == '\t')) ++p;
        if (textEnd - p < 2 || p[0] != 'v' || (p[1] != ' ' && p[1] != '\t')) continue;
        p += 2;
        for (int axis = 0; axis < 3; ++axis) {
            while (p < textEnd && (*p == ' ' || *p == '\t')) ++p;
            if (p == textEnd) break;   // a coordinate left out reads as 0, as before
            const char* tokenEnd = p;
            while (tokenEnd < textEnd && *tokenEnd != ' ' && *tokenEnd != '\t') ++tokenEnd;
            if (!objNumber(p, tokenEnd)) {
                const std::string token(p, std::min<std::size_t>(std::size_t(tokenEnd - p), 24));
                reason = std::string("coordinate ") + "xyz"[axis] + " of the vertex, \"" + token +
                         (tokenEnd - p > 24 ? "...\"" : "\"") + ", is not a finite number (line " +
                         std::to_string(line) + ")";
                return false;
            }
            p = tokenEnd;
        }
    }
    return true;
}

struct ObjReading {
    IndexedTriangles* out = nullptr;
    long faces = 0;                 // face records so far
    std::vector<int> polygon;
    // The first fault: which record, and what is wrong with it.
    char faultRecord = 0;           // 'v' or 'f', 0 while none
    long faultOrdinal = 0;
    std::string fault;
    // Faces that name a vertex not yet defined: legal if the file defines it later.
    std::vector<std::pair<long, int>> forwardReferences;  // (face, largest index from 0)

    void note(char record, long ordinal, const std::string& what) {
        if (faultRecord) return;
        faultRecord = record;
        faultOrdinal = ordinal;
        fault = what;
    }
};

void objVertex(void* data, tinyobj::real_t x, tinyobj::real_t y, tinyobj::real_t z, tinyobj::real_t) {
    ObjReading& reading = *static_cast<ObjReading*>(data);
    Vec3 p(x, y, z);
    long ordinal = static_cast<long>(reading.out->positions.size());
    if (!finite(p)) reading.note('v', ordinal, "the vertex is not a finite point");
    reading.out->positions.push_back(p);
}

void objFace(void* data, tinyobj::index_t* indices, int count) {
    ObjReading& reading = *static_cast<ObjReading*>(data);
    const long face = reading.faces++;
    if (reading.faultRecord) return;
    if (count < 3) {
        reading.note('f', face, "the face has " + std::to_string(count) + " corner" +
                                    (count == 1 ? "" : "s") + ", fewer than 3");
        return;
    }
    const long defined = static_cast<long>(reading.out->positions.size());
    reading.polygon.clear();
    int largest = -1;
    for (int k = 0; k < count; ++k) {
        const long raw = indices[k].vertex_index;
        long index = raw > 0 ? raw - 1 : defined + raw;  // negative: counted back from here
        if (raw == 0 || index < 0) {
            reading.note('f', face, "the face has the vertex index " + std::to_string(raw) +
                                        (raw == 0 ? " (indices count from 1)"
                                                  : ", before the first vertex"));
            return;
        }
        if (index >= INT_MAX / 3) {
            reading.note('f', face, "the face has the vertex index " + std::to_string(raw) +
                                        ", too large");
            return;
        }
        reading.polygon.push_back(static_cast<int>(index));
        largest = std::max(largest, static_cast<int>(index));
    }
    if (largest >= defined) reading.forwardReferences.emplace_back(face, largest);
    fan(reading.polygon.data(), reading.polygon.size(), reading.out->corners);
}

// ---------------------------------------------------------------------------------------------
// PLY

enum class PlyType { None, Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

PlyType plyType(const std::string& name) {
    static const struct { const char* name; PlyType type; } kTypes[] = {
        {"char", PlyType::Int8},     {"int8", PlyType::Int8},       {"uchar", PlyType::UInt8},
        {"uint8", PlyType::UInt8},   {"short", PlyType::Int16},     {"int16", PlyType::Int16},
        {"ushort", PlyType::UInt16}, {"uint16", PlyType::UInt16},   {"int", PlyType::Int32},
        {"int32", PlyType::Int32},   {"uint", PlyType::UInt32},     {"uint32", PlyType::UInt32},
        {"float", PlyType::Float32}, {"float32", PlyType::Float32}, {"double", PlyType::Float64},
        {"float64", PlyType::Float64}};
    for (const auto& t : kTypes)
        if (name == t.name) return t.type;
    return PlyType::None;
}

std::size_t plySize(PlyType type) {
    switch (type) {
        case PlyType::Int8: case PlyType::UInt8: return 1;
        case PlyType::Int16: case PlyType::UInt16: return 2;
        case PlyType::Int32: case PlyType::UInt32: case PlyType::Float32: return 4;
        case PlyType::Float64: return 8;
        default: return 0;
    }
}

struct PlyProperty {
    std::string name;
    PlyType type = PlyType::None;       // the value's type; a list's entry type
    PlyType countType = PlyType::None;  // a list's length type; None for a single value
};

struct PlyElement {
    std::string name;
    unsigned long long count = 0;
    std::vector<PlyProperty> properties;
};

enum class PlyEncoding { Ascii, Little, Big };

// Reads the values of the body one by one, as text or as binary of either byte order, and says
// where a fault lies: the line in a text body, the byte offset in a binary one.
class PlyValues {
public:
    // Longest word a text body's number may be: far past any double's digits.
    static constexpr std::size_t kLongestNumber = 4096;

    PlyValues(const char* bytes, std::size_t size, std::size_t start, PlyEncoding encoding)
        : bytes_(bytes), size_(size), next_(start), encoding_(encoding) {}

    // False at the end of the data or, for text, on a word that is no number.
    bool read(PlyType type, double& value) {
        valueStart_ = next_;
        if (encoding_ == PlyEncoding::Ascii) return readText(value);
        const std::size_t width = plySize(type);
        if (size_ - next_ < width) {
            next_ = size_;
            malformed_ = false;
            return false;
        }
        unsigned char raw[8];
        std::memcpy(raw, bytes_ + next_, width);
        next_ += width;
        if (encoding_ == PlyEncoding::Big) std::reverse(raw, raw + width);  // this machine is little-endian
        switch (type) {
            case PlyType::Int8: { int8_t v; std::memcpy(&v, raw, 1); value = v; break; }
            case PlyType::UInt8: { uint8_t v; std::memcpy(&v, raw, 1); value = v; break; }
            case PlyType::Int16: { int16_t v; std::memcpy(&v, raw, 2); value = v; break; }
            case PlyType::UInt16: { uint16_t v; std::memcpy(&v, raw, 2); value = v; break; }
            case PlyType::Int32: { int32_t v; std::memcpy(&v, raw, 4); value = v; break; }
            case PlyType::UInt32: { uint32_t v; std::memcpy(&v, raw, 4); value = v; break; }
            case PlyType::Float32: { float v; std::memcpy(&v, raw, 4); value = v; break; }
            default: { double v; std::memcpy(&v, raw, 8); value = v; break; }
        }
        return true;
    }

    // Skips count values of one type (binary only; text reads them).
    bool skip(PlyType type, unsigned long long count) {
        valueStart_ = next_;
        double ignored;
        if (encoding_ == PlyEncoding::Ascii) {
            for (unsigned long long i = 0; i < count; ++i)
                if (!readText(ignored)) return false;
            return true;
        }
        const unsigned long long bytes = count * plySize(type);
        if (count > size_ || bytes > size_ - next_) {
            next_ = size_;
            malformed_ = false;
            return false;
        }
        next_ += static_cast<std::size_t>(bytes);
        return true;
    }

    bool malformed() const { return malformed_; }  // the last failed read met a non-number
    std::size_t remaining() const { return size_ - next_; }

    // Where the value last attempted starts, as a byte offset in the file.
    std::size_t mark() const { return valueStart_; }
    // " (line N)" in a text body, " (byte N)" in a binary one, for a byte offset from mark().
    std::string at(std::size_t offset) const {
        if (encoding_ != PlyEncoding::Ascii) return " (byte " + std::to_string(offset) + ")";
        long line = 1;
        for (std::size_t i = 0; i < offset && i < size_; ++i) line += bytes_[i] == '\n';
        return " (line " + std::to_string(line) + ")";
    }
    std::string where() const { return at(valueStart_); }

private:
    static bool isSpace(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }
    static locale_t classicLocale() {
        static locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        return classic;
    }

    bool readText(double& value) {
        while (next_ < size_ && isSpace(bytes_[next_])) ++next_;
        valueStart_ = next_;
        if (next_ == size_) {
            malformed_ = false;
            return false;
        }
        std::size_t end = next_;
        while (end < size_ && !isSpace(bytes_[end])) ++end;
        if (end - next_ > kLongestNumber) {
            // Not a number anyone writes: refused without a copy of it.
            next_ = end;
            malformed_ = true;
            return false;
        }
        const std::string word(bytes_ + next_, end - next_);
        next_ = end;
        char* parsedEnd = nullptr;
        value = strtod_l(word.c_str(), &parsedEnd, classicLocale());
        malformed_ = word.empty() || parsedEnd != word.c_str() + word.size() || std::isnan(value);
        return !malformed_;
    }

    const char* bytes_;
    std::size_t size_;
    std::size_t next_;
    std::size_t valueStart_ = 0;
    PlyEncoding encoding_;
    bool malformed_ = false;
};

// The header's lines, each without its line end; the body starts after "end_header".
struct PlyHeader {
    PlyEncoding encoding = PlyEncoding::Ascii;
    std::vector<PlyElement> elements;
    std::size_t bodyStart = 0;
    long bodyLine = 1;              // line of the body's first byte
};

// No header line (a comment included) is anywhere near this long; the reader copies each one.
constexpr std::size_t kLongestPlyHeaderLine = std::size_t(1) << 20;

bool readPlyHeader(const char* bytes, std::size_t size, PlyHeader& header, std::string& reason,
                   std::vector<std::string>& warnings) {
    std::size_t position = 0;
    long line = 0;
    bool sawFormat = false;
    while (true) {
        if (position >= size) {
            reason = "the header has no end_header line";
            return false;
        }
        std::size_t end = position;
        while (end < size && bytes[end] != '\n') ++end;
        if (end - position > kLongestPlyHeaderLine) {
            reason = "the header line is " + std::to_string(end - position) + " bytes long, longer than any header line (line " +
                     std::to_string(line + 1) + ")";
            return false;
        }
        std::string text(bytes + position, end - position);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        position = end < size ? end + 1 : end;
        ++line;
        const std::string at = " (line " + std::to_string(line) + ")";

        std::vector<std::string> words;
        for (std::size_t i = 0; i < text.size();) {
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
            std::size_t j = i;
            while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
            if (j > i) words.emplace_back(text, i, j - i);
            i = j;
        }
        if (line == 1) {
            if (words.size() != 1 || words[0] != "ply") {
                reason = "it does not start with the line \"ply\"";
                return false;
            }
            continue;
        }
        if (words.empty() || words[0] == "comment" || words[0] == "obj_info") continue;
        if (words[0] == "end_header") break;
        if (words[0] == "format") {
            if (words.size() < 2 || words[1] == "") {
                reason = "the format line names no format" + at;
                return false;
            }
            if (words[1] == "ascii") header.encoding = PlyEncoding::Ascii;
            else if (words[1] == "binary_little_endian") header.encoding = PlyEncoding::Little;
            else if (words[1] == "binary_big_endian") header.encoding = PlyEncoding::Big;
            else {
                reason = "the format \"" + words[1] + "\" is unknown" + at;
                return false;
            }
            sawFormat = true;
        } else if (words[0] == "element") {
            if (words.size() != 3 || words[2].find_first_not_of("0123456789") != std::string::npos ||
                words[2].size() > 18) {
                reason = "the element line is not \"element NAME COUNT\"" + at;
                return false;
            }
            PlyElement element;
            element.name = words[1];
            element.count = std::strtoull(words[2].c_str(), nullptr, 10);
            header.elements.push_back(element);
        } else if (words[0] == "property") {
            if (header.elements.empty()) {
                reason = "a property comes before any element" + at;
                return false;
            }
            PlyProperty property;
            if (words.size() == 5 && words[1] == "list") {
                property.countType = plyType(words[2]);
                property.type = plyType(words[3]);
                property.name = words[4];
                if (property.countType == PlyType::None || property.type == PlyType::None) {
                    reason = "the list property \"" + words[4] + "\" has an unknown type" + at;
                    return false;
                }
            } else if (words.size() == 3) {
                property.type = plyType(words[1]);
                property.name = words[2];
                if (property.type == PlyType::None) {
                    reason = "the property \"" + words[2] + "\" has the unknown type \"" + words[1] +
                             "\"" + at;
                    return false;
                }
            } else {
                reason = "the property line is not \"property TYPE NAME\" or \"property list "
                         "COUNT_TYPE TYPE NAME\"" + at;
                return false;
            }
            header.elements.back().properties.push_back(property);
        } else {
            // Older exporters (Blender 2.4x among them) wrote a free-text line without the
            // "comment" keyword; every other reader passes over it, and so do we, but say so.
            warnings.push_back("the header line \"" + words[0] + "\" is unknown" + at + ", skipped");
        }
    }
    if (!sawFormat) {
        reason = "the header has no format line";
        return false;
    }
    header.bodyStart = position;
    header.bodyLine = line + 1;
    return true;
}

int propertyIndex(const PlyElement& element, const char* name) {
    for (std::size_t i = 0; i < element.properties.size(); ++i)
        if (element.properties[i].name == name) return static_cast<int>(i);
    return -1;
}

bool integral(double value) { return std::isfinite(value) && value == std::floor(value); }

}  // namespace

MeshFormat meshFormatFor(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return MeshFormat::Text;
    const std::string extension = lowerCase(path.substr(dot));
    if (extension == ".obj") return MeshFormat::Obj;
    if (extension == ".ply") return MeshFormat::Ply;
    if (extension == ".txt") return MeshFormat::Text;
    // The library's own table of extensions, so that every format it reads opens.
    static const Assimp::Importer importer;
    if (importer.IsExtensionSupported(extension)) return MeshFormat::Imported;
    return MeshFormat::Text;
}

std::size_t utf8MarkLength(const char* bytes, std::size_t size) {
    return size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

std::string unsupportedEncoding(const char* bytes, std::size_t size) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    auto starts = [&](const char* mark, std::size_t n) { return size >= n && std::memcmp(bytes, mark, n) == 0; };
    std::string encoding;
    // The UTF-32 marks first: the little-endian one begins with the UTF-16 one.
    if (starts("\xFF\xFE\x00\x00", 4)) encoding = "UTF-32 (little-endian, with a byte-order mark)";
    else if (starts("\x00\x00\xFE\xFF", 4)) encoding = "UTF-32 (big-endian, with a byte-order mark)";
    else if (starts("\xFF\xFE", 2)) encoding = "UTF-16 (little-endian, with a byte-order mark)";
    else if (starts("\xFE\xFF", 2)) encoding = "UTF-16 (big-endian, with a byte-order mark)";
    else {
        // Without a mark: the first code units (up to 8) are printable ASCII or white space,
        // each with the zero bytes of its width where a one-byte text has none.
        auto ascii = [](unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r'; };
        auto pattern = [&](std::size_t width, std::size_t at) {
            const std::size_t units = std::min<std::size_t>(size / width, 8);
            if (units < 2) return false;
            for (std::size_t u = 0; u < units; ++u)
                for (std::size_t k = 0; k < width; ++k) {
                    const unsigned char c = b[u * width + k];
                    if (k == at ? !ascii(c) : c != 0) return false;
                }
            return true;
        };
        if (pattern(4, 0)) encoding = "UTF-32 (little-endian, without a byte-order mark)";
        else if (pattern(4, 3)) encoding = "UTF-32 (big-endian, without a byte-order mark)";
        else if (pattern(2, 0)) encoding = "UTF-16 (little-endian, without a byte-order mark)";
        else if (pattern(2, 1)) encoding = "UTF-16 (big-endian, without a byte-order mark)";
    }
    if (encoding.empty()) return "";
    return "it is text in " + encoding + ", which the readers do not take (save it as UTF-8 or ASCII)";
}

namespace {

bool readObjInto(const char* bytes, std::size_t size, IndexedTriangles& out, std::string& reason) {
    if (!checkObjLines(bytes, size, reason)) return false;
    ObjReading reading;
    reading.out = &out;
    tinyobj::callback_t callbacks;
    callbacks.vertex_cb = objVertex;
    callbacks.index_cb = objFace;
    MemoryBuffer buffer(bytes, size);
    std::istream stream(&buffer);
    std::string warning, error;
    // No material reader: "mtllib" lines open no files.
    const bool parsed = tinyobj::LoadObjWithCallback(stream, callbacks, &reading, nullptr, &warning, &error);
    if (!parsed) {
        std::string first = error.substr(0, error.find('\n'));
        reason = first.empty() ? "it cannot be read as OBJ" : first;
        return false;
    }
    if (!reading.faultRecord) {
        const long vertexCount = static_cast<long>(out.positions.size());
        for (const auto& reference : reading.forwardReferences) {
            if (reference.second >= vertexCount) {
                reading.note('f', reference.first,
                             "the face has the vertex index " + std::to_string(reference.second + 1) +
                                 ", past the file's " + std::to_string(vertexCount) + " vertices");
                break;
            }
        }
    }
    if (reading.faultRecord) {
        reason = reading.fault + " (line " +
                 std::to_string(objRecordLine(bytes, size, reading.faultRecord, reading.faultOrdinal)) + ")";
        out = IndexedTriangles();
        return false;
    }
    if (out.corners.empty()) {
        reason = "it has no faces";
        out = IndexedTriangles();
        return false;
    }
    return true;
}

bool readPlyInto(const char* bytes, std::size_t size, IndexedTriangles& out, std::string& reason) {
    PlyHeader header;
    if (!readPlyHeader(bytes, size, header, reason, out.warnings)) return false;

    // The vertex element needs x, y and z as single values; the face element a corner list.
    int vertexElement = -1, faceElement = -1, xyz[3] = {-1, -1, -1}, cornerList = -1;
    for (std::size_t e = 0; e < header.elements.size(); ++e) {
        const PlyElement& element = header.elements[e];
        if (element.name == "vertex" && vertexElement < 0) {
            vertexElement = static_cast<int>(e);
            const char* names[3] = {"x", "y", "z"};
            for (int axis = 0; axis < 3; ++axis) {
                xyz[axis] = propertyIndex(element, names[axis]);
                if (xyz[axis] < 0 || element.properties[xyz[axis]].countType != PlyType::None) {
                    reason = std::string("the vertex element has no single value \"") + names[axis] + "\"";
                    return false;
                }
            }
        } else if (element.name == "face" && faceElement < 0) {
            faceElement = static_cast<int>(e);
            cornerList = propertyIndex(element, "vertex_indices");
            if (cornerList < 0) cornerList = propertyIndex(element, "vertex_index");
            if (cornerList < 0 || element.properties[cornerList].countType == PlyType::None) {
                reason = "the face element has no list \"vertex_indices\"";
                return false;
            }
        }
    }
    if (vertexElement < 0) {
        reason = "it has no vertex element";
        return false;
    }
    if (faceElement < 0) {
        reason = "it has no face element";
        return false;
    }

    PlyValues values(bytes, size, header.bodyStart, header.encoding);
    const bool text = header.encoding == PlyEncoding::Ascii;
    // A face may come before the vertices it names: indices are checked once all are read.
    std::vector<std::size_t> faceStarts;  // where each face's corner list starts, for the message
    std::vector<unsigned> faceOfTriangle;
    std::vector<double> polygon;
    for (std::size_t e = 0; e < header.elements.size(); ++e) {
        const PlyElement& element = header.elements[e];
        // Every record takes at least one byte (two in text) per value: a count no file of this
        // size can hold is refused before anything is allocated for it.
        std::size_t least = 0;
        for (const PlyProperty& p : element.properties)
            least += text ? 2 : plySize(p.countType == PlyType::None ? p.type : p.countType);
        if (least == 0) continue;  // no values at all: nothing to read or skip
        if (element.count > (values.remaining() + (text ? 1 : 0)) / least) {
            reason = "it claims " + std::to_string(element.count) + " " + element.name + " records, more than its " +
                     std::to_string(size) + " bytes can hold";
            return false;
        }
        const bool isVertex = static_cast<int>(e) == vertexElement;
        const bool isFace = static_cast<int>(e) == faceElement;
        if (isVertex && element.count > static_cast<unsigned long long>(INT_MAX / 3)) {
            reason = "it claims " + std::to_string(element.count) + " vertices, too many";
            return false;
        }
        if (isVertex) out.positions.resize(static_cast<std::size_t>(element.count));
        if (isFace) faceStarts.reserve(static_cast<std::size_t>(element.count));

        for (unsigned long long r = 0; r < element.count; ++r) {
            auto record = [&] { return element.name + " " + std::to_string(r); };
            Vec3 position;
            for (std::size_t p = 0; p < element.properties.size(); ++p) {
                const PlyProperty& property = element.properties[p];
                double value = 0;
                if (property.countType == PlyType::None) {
                    if (!isVertex) {
                        if (!values.skip(property.type, 1)) {
                            reason = (values.malformed() ? "a value of " + record() + " is not a number"
                                                         : "the file ends inside " + record()) + values.where();
                            return false;
                        }
                        continue;
                    }
                    if (!values.read(property.type, value)) {
                        reason = (values.malformed() ? "a value of " + record() + " is not a number"
                                                     : "the file ends inside " + record()) + values.where();
                        return false;
                    }
                    for (int axis = 0; axis < 3; ++axis) {
                        if (static_cast<int>(p) != xyz[axis]) continue;
                        // Outside the float range the conversion itself is undefined.
                        const bool fits = std::fabs(value) <= static_cast<double>(FLT_MAX);
                        const float coordinate = fits ? static_cast<float>(value) : 0.0f;
                        if (!fits) {
                            reason = "coordinate " + std::string(1, "xyz"[axis]) + " of " + record() +
                                     " is not a finite float" + values.where();
                            return false;
                        }
                        position[axis] = coordinate;
                    }
                    continue;
                }
                // A list: its length, then its entries.
                if (!values.read(property.countType, value)) {
                    reason = (values.malformed() ? "the list length of " + record() + " is not a number"
                                                 : "the file ends inside " + record()) + values.where();
                    return false;
                }
                const std::size_t lengthMark = values.mark();
                if (!integral(value) || value < 0 || value > 1e18) {
                    reason = "the list length of " + record() + " is not a count" + values.at(lengthMark);
                    return false;
                }
                const unsigned long long length = static_cast<unsigned long long>(value);
                if (!(isFace && static_cast<int>(p) == cornerList)) {
                    if (!values.skip(property.type, length)) {
                        reason = (values.malformed() ? "a list entry of " + record() + " is not a number"
                                                     : "the file ends inside " + record()) + values.where();
                        return false;
                    }
                    continue;
                }
                if (length < 3) {
                    reason = "face " + std::to_string(r) + " has " + std::to_string(length) + " corner" +
                             (length == 1 ? "" : "s") + ", fewer than 3" + values.at(lengthMark);
                    return false;
                }
                if (length > values.remaining()) {
                    reason = "the file ends inside " + record() + values.at(lengthMark);
                    return false;
                }
                polygon.clear();
                for (unsigned long long k = 0; k < length; ++k) {
                    if (!values.read(property.type, value)) {
                        reason = (values.malformed() ? "a corner of " + record() + " is not a number"
                                                     : "the file ends inside " + record()) + values.where();
                        return false;
                    }
                    if (!integral(value) || value < 0 || value >= INT_MAX / 3) {
                        reason = "face " + std::to_string(r) + " has the corner index " +
                                 (std::isfinite(value) ? std::to_string(static_cast<long long>(value)) : "inf") +
                                 ", not a vertex index" + values.where();
                        return false;
                    }
                    polygon.push_back(value);
                }
                if (out.corners.size() + 3 * (length - 2) > static_cast<std::size_t>(INT_MAX)) {
                    reason = "it has too many triangles" + values.at(lengthMark);
                    return false;
                }
                const std::size_t before = out.corners.size();
                for (unsigned long long i = 1; i + 1 < length; ++i) {
                    out.corners.push_back(static_cast<int>(polygon[0]));
                    out.corners.push_back(static_cast<int>(polygon[i]));
                    out.corners.push_back(static_cast<int>(polygon[i + 1]));
                }
                faceStarts.push_back(lengthMark);
                faceOfTriangle.insert(faceOfTriangle.end(), (out.corners.size() - before) / 3,
                                      static_cast<unsigned>(r));
            }
            if (isVertex) out.positions[static_cast<std::size_t>(r)] = position;
        }
    }

    const std::size_t vertexCount = out.positions.size();
    for (std::size_t c = 0; c < out.corners.size(); ++c) {
        if (static_cast<std::size_t>(out.corners[c]) < vertexCount) continue;
        const unsigned triangle = static_cast<unsigned>(c / 3);
        const unsigned face = faceOfTriangle[triangle];
        reason = "face " + std::to_string(face) + " has the corner index " + std::to_string(out.corners[c]) +
                 ", outside 0.." + std::to_string(static_cast<long long>(vertexCount) - 1) +
                 values.at(faceStarts[face]);
        out = IndexedTriangles();
        return false;
    }
    if (out.corners.empty()) {
        reason = "it has no faces";
        out = IndexedTriangles();
        return false;
    }
    return true;
}

}  // namespace

// Whatever a reader got to before a fault is dropped: a failed read leaves nothing behind.
bool readObj(const char* bytes, std::size_t size, IndexedTriangles& out, std::string& reason) {
    out = IndexedTriangles();
    reason.clear();
    const bool read = readObjInto(bytes, size, out, reason);
    if (!read) out = IndexedTriangles();
    return read;
}

bool readPly(const char* bytes, std::size_t size, IndexedTriangles& out, std::string& reason) {
    out = IndexedTriangles();
    reason.clear();
    const bool read = readPlyInto(bytes, size, out, reason);
    if (!read) out = IndexedTriangles();
    return read;
}
