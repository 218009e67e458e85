// The import library's scene, flattened into one triangle list.
#include "scene/imported_model.h"

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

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

bool readImportedFile(const std::string& path, IndexedTriangles& out, std::string& reason) {
    return import([&](Assimp::Importer& importer) { return importer.ReadFile(path, kImportSteps); }, out, reason);
}

bool readImported(const char* bytes, std::size_t size, const std::string& extension, IndexedTriangles& out,
                  std::string& reason) {
    const std::string hint = !extension.empty() && extension[0] == '.' ? extension.substr(1) : extension;
    return import(
        [&](Assimp::Importer& importer) {
            return importer.ReadFileFromMemory(bytes, size, kImportSteps, hint.c_str());
        },
        out, reason);
}
