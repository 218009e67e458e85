// The import library's scene, flattened into one triangle list.
#include "scene/imported_model.h"

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

namespace {

// Deeper node chains than this are not a model anyone made; they stop the walk with a fault
// rather than a long one.
constexpr int kMaxNodeDepth = 1000;

// Triangulated, points and lines removed from the meshes (a mesh of nothing else goes), equal
// vertices of a mesh joined (STL repeats every corner; shared corners let the normals smooth),
// and the scene checked by the library before we walk it.
constexpr unsigned kImportSteps = aiProcess_Triangulate | aiProcess_SortByPType |
                                  aiProcess_JoinIdenticalVertices | aiProcess_ValidateDataStructure;

void configure(Assimp::Importer& importer) {
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    importer.SetPropertyBool(AI_CONFIG_IMPORT_NO_SKELETON_MESHES, true);
}

std::string libraryFault(const Assimp::Importer& importer) {
    std::string message = importer.GetErrorString();
    const std::size_t end = message.find_first_of("\r\n");
    if (end != std::string::npos) message.resize(end);
    while (!message.empty() && message.back() == ' ') message.pop_back();
    return message.empty() ? "the import library cannot read it" : "the import library says: " + message;
}

bool finite(const aiVector3D& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

bool flatten(const aiScene& scene, IndexedTriangles& out, std::string& reason) {
    struct Visit {
        const aiNode* node;
        aiMatrix4x4 toModel;  // the node's transform times its parents'
        int depth;
    };
    if (!scene.mRootNode) {
        reason = "it has no scene graph";
        return false;
    }
    std::vector<Visit> pending{{scene.mRootNode, scene.mRootNode->mTransformation, 0}};
    while (!pending.empty()) {
        const Visit visit = pending.back();
        pending.pop_back();
        const aiNode& node = *visit.node;
        if (visit.depth > kMaxNodeDepth) {
            reason = "its nodes nest more than " + std::to_string(kMaxNodeDepth) + " deep";
            return false;
        }
        const bool mirrors = visit.toModel.Determinant() < 0;
        for (unsigned m = 0; m < node.mNumMeshes; ++m) {
            if (node.mMeshes[m] >= scene.mNumMeshes) continue;
            const aiMesh& mesh = *scene.mMeshes[node.mMeshes[m]];
            if (!(mesh.mPrimitiveTypes & (aiPrimitiveType_TRIANGLE | aiPrimitiveType_POLYGON))) continue;
            const std::size_t base = out.positions.size();
            if (base + mesh.mNumVertices > static_cast<std::size_t>(INT_MAX / 3)) {
                reason = "it has too many vertices";
                return false;
            }
            for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
                const aiVector3D p = visit.toModel * mesh.mVertices[v];
                if (!finite(p)) {
                    reason = "vertex " + std::to_string(v) + " of mesh \"" + mesh.mName.C_Str() +
                             "\" is not a finite point once placed by its node";
                    return false;
                }
                out.positions.emplace_back(p.x, p.y, p.z);
            }
            for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
                const aiFace& face = mesh.mFaces[f];
                if (face.mNumIndices != 3) continue;  // left by the triangulation: points, lines
                if (face.mIndices[0] >= mesh.mNumVertices || face.mIndices[1] >= mesh.mNumVertices ||
                    face.mIndices[2] >= mesh.mNumVertices)
                    continue;
                if (out.corners.size() + 3 > static_cast<std::size_t>(INT_MAX)) {
                    reason = "it has too many triangles";
                    return false;
                }
                const int a = static_cast<int>(base + face.mIndices[0]);
                const int b = static_cast<int>(base + face.mIndices[1]);
                const int c = static_cast<int>(base + face.mIndices[2]);
                out.corners.push_back(a);
                out.corners.push_back(mirrors ? c : b);
                out.corners.push_back(mirrors ? b : c);
            }
        }
        // Children in reverse, so that they are walked (and their triangles listed) in order.
        for (unsigned c = node.mNumChildren; c-- > 0;) {
            if (!node.mChildren[c]) continue;
            pending.push_back({node.mChildren[c], visit.toModel * node.mChildren[c]->mTransformation, visit.depth + 1});
        }
    }
    if (out.corners.empty()) {
        reason = "it has no faces";
        return false;
    }
    return true;
}

// An OFF header's counts (after "OFF", "COFF", "NOFF", ... and comments): a vertex takes at
// least 6 bytes ("0 0 0\n"), a face at least 2; a claim past the file's size is refused.
std::string offClaimFault(const char* bytes, std::size_t size) {
    std::size_t at = 0;
    auto token = [&]() {
        while (at < size) {
            if (bytes[at] == '#') {
                while (at < size && bytes[at] != '\n') ++at;
            } else if (std::isspace(static_cast<unsigned char>(bytes[at]))) {
                ++at;
            } else {
                break;
            }
        }
        const std::size_t begin = at;
        while (at < size && !std::isspace(static_cast<unsigned char>(bytes[at])) && bytes[at] != '#') ++at;
        return std::string(bytes + begin, at - begin);
    };
    const std::string keyword = token();
    if (keyword.size() < 3 || keyword.compare(keyword.size() - 3, 3, "OFF") != 0) return "";
    unsigned long long counts[2];
    for (unsigned long long& count : counts) {
        const std::string number = token();
        if (number.empty() || number.size() > 19 || number.find_first_not_of("0123456789") != std::string::npos)
            return "";  // the library's own reading says what is wrong
        count = std::stoull(number);
    }
    if (counts[0] > size / 6 || counts[1] > size / 2)
        return "it claims " + std::to_string(counts[0]) + " vertices and " + std::to_string(counts[1]) +
               " faces, more than its " + std::to_string(size) + " bytes can hold";
    return "";
}

std::string lowerExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = name.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// Claims the file's size cannot back, for the formats whose claims the library trusts.
std::string claimFault(const char* bytes, std::size_t size, const std::string& extension) {
    if (extension == ".off") return offClaimFault(bytes, size);
    return "";
}

// Runs one import: the library reports its faults through a null scene; anything it throws
// past its own handlers (memory running out on a file claiming huge counts) is caught here
// and reported the same way.
template <typename Read>
bool import(Read read, IndexedTriangles& out, std::string& reason) {
    out = IndexedTriangles();
    reason.clear();
    bool ok = false;
    try {
        Assimp::Importer importer;
        configure(importer);
        const aiScene* scene = read(importer);
        if (!scene) reason = libraryFault(importer);
        else ok = flatten(*scene, out, reason);
    } catch (const std::exception& e) {
        reason = std::string("the import library failed: ") + e.what();
        ok = false;
    }
    if (!ok) out = IndexedTriangles();
    return ok;
}

}  // namespace

bool readImportedFile(const std::string& path, const char* bytes, std::size_t size, IndexedTriangles& out,
                      std::string& reason) {
    const std::string fault = claimFault(bytes, size, lowerExtension(path));
    if (!fault.empty()) {
        out = IndexedTriangles();
        reason = fault;
        return false;
    }
    return import([&](Assimp::Importer& importer) { return importer.ReadFile(path, kImportSteps); }, out, reason);
}

bool readImported(const char* bytes, std::size_t size, const std::string& extension, IndexedTriangles& out,
                  std::string& reason) {
    const std::string hint = !extension.empty() && extension[0] == '.' ? extension.substr(1) : extension;
    const std::string fault = claimFault(bytes, size, lowerExtension("." + hint));
    if (!fault.empty()) {
        out = IndexedTriangles();
        reason = fault;
        return false;
    }
    return import(
        [&](Assimp::Importer& importer) {
            return importer.ReadFileFromMemory(bytes, size, kImportSteps, hint.c_str());
        },
        out, reason);
}
