// A toy tree kind for the tests: every triangle in one leaf, the root. It shows what a new kind
// writes (a class over SPTree and a row of the table of kinds) and, being in the table of the
// unit tests alone, that everything which lists the kinds finds it without any other change.
#pragma once

#include "accel/tree_kinds.h"

class OneLeafTree : public SPTree {
public:
    OneLeafTree(PtrList<Mesh>* meshes, const Box& bounds, const TreeOptions& options);
    bool intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                   QueryContext& context) const override;
};

// Its row, added to the table when the unit tests start: "one" on the command line, "1L" on its
// button, "One-leaf tree" in its build line.
extern const TreeKind kOneLeafKind;
