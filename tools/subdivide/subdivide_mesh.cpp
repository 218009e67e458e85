// tolvanne-subdivide: splits every triangle of a mesh in the text format into four at its edge
// midpoints, LEVELS times, and writes the result as a binary little-endian PLY. Vertices stay
// shared (each edge's midpoint is made once), so the workbench's smooth normals come out as for
// the original. Made for scaling figures: the bunny twice subdivided has 1,111,216 triangles.
//   tolvanne-subdivide IN.txt LEVELS OUT.ply
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <unordered_map>
#include <vector>

// Reads a text mesh, splits each triangle into four as often as asked, and writes a binary PLY.
// Positions lie flat in xyz, three floats per vertex, and corners holds three vertex indices per
// triangle. Each level appends midpoints to xyz, so older indices stay valid, and replaces corners
// by a list four times as long. One triangle with 3 vertices becomes 4 with 6, then 16 with 15.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: tolvanne-subdivide IN.txt LEVELS OUT.ply" << std::endl;
        return 2;
    }
    std::ifstream in(argv[1]);
    int vertexCount = 0, triangleCount = 0;
    std::vector<float> xyz;
    std::vector<uint32_t> corners;
    if (!(in >> vertexCount) || vertexCount < 0) return std::cerr << "cannot read " << argv[1] << std::endl, 1;
    xyz.resize(3 * static_cast<size_t>(vertexCount));
    for (float& c : xyz)
        if (!(in >> c)) return std::cerr << "cannot read the vertices of " << argv[1] << std::endl, 1;
    if (!(in >> triangleCount) || triangleCount < 0) return std::cerr << "cannot read " << argv[1] << std::endl, 1;
    for (int t = 0; t < triangleCount; ++t) {
        int i[4];
        // Each triangle line holds four integers; the fourth is read to keep the input in step and
        // is not used.
        if (!(in >> i[0] >> i[1] >> i[2] >> i[3])) return std::cerr << "cannot read triangle " << t << std::endl, 1;
        for (int k = 0; k < 3; ++k) {
            // The range is checked while the index is still signed, so a negative one is caught
            // before the cast to unsigned.
            if (i[k] < 0 || i[k] >= vertexCount) return std::cerr << "bad index in triangle " << t << std::endl, 1;
            corners.push_back(static_cast<uint32_t>(i[k]));
        }
    }

    const int levels = std::stoi(argv[2]);
    for (int level = 0; level < levels; ++level) {
        // A fresh map per level is enough, because splitting replaces every edge and the old pairs
        // do not come up again.
        std::unordered_map<uint64_t, uint32_t> midpoints;
        auto midpoint = [&](uint32_t a, uint32_t b) {
            // The smaller index goes into the high half, so edge 7-3 and edge 3-7 give the same
            // key. Neighbouring triangles often run along their shared edge in opposite directions
            // and would otherwise each make a midpoint.
            const uint64_t key = a < b ? (uint64_t(a) << 32 | b) : (uint64_t(b) << 32 | a);
            auto found = midpoints.find(key);
            if (found != midpoints.end()) return found->second;
            const uint32_t index = static_cast<uint32_t>(xyz.size() / 3);
            for (int axis = 0; axis < 3; ++axis) xyz.push_back((xyz[3 * a + axis] + xyz[3 * b + axis]) * 0.5f);
            midpoints.emplace(key, index);
            return index;
        };
        std::vector<uint32_t> finer;
        finer.reserve(corners.size() * 4);
        for (size_t t = 0; t < corners.size(); t += 3) {
            const uint32_t a = corners[t], b = corners[t + 1], c = corners[t + 2];
            const uint32_t ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
            // Three corner triangles, then the middle one, all in the winding of a, b, c, so the
            // faces keep their orientation.
            for (uint32_t f : {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca}) finer.push_back(f);
        }
        corners.swap(finer);
    }

    std::ofstream out(argv[3], std::ios::binary);
    out << "ply\nformat binary_little_endian 1.0\ncomment subdivided " << levels << " times by tolvanne-subdivide\n"
        << "element vertex " << xyz.size() / 3 << "\nproperty float x\nproperty float y\nproperty float z\n"
        << "element face " << corners.size() / 3 << "\nproperty list uchar uint vertex_indices\nend_header\n";
    out.write(reinterpret_cast<const char*>(xyz.data()), static_cast<std::streamsize>(xyz.size() * sizeof(float)));
    for (size_t t = 0; t < corners.size(); t += 3) {
        // Each face is a one-byte count and three 4-byte indices, 13 bytes without padding, as the
        // header's "list uchar uint" declares.
        const unsigned char three = 3;
        out.write(reinterpret_cast<const char*>(&three), 1);
        out.write(reinterpret_cast<const char*>(&corners[t]), 3 * sizeof(uint32_t));
    }
    if (!out) return std::cerr << "cannot write " << argv[3] << std::endl, 1;
    std::cout << corners.size() / 3 << " triangles, " << xyz.size() / 3 << " vertices" << std::endl;
    return 0;
}
