// The table of tree kinds: one row per kind, and the one way to build any of them. Everything
// that lists the kinds reads this table: the panel's tree buttons, tolvanne-bench's --trees
// (names, default order, help text), the report's colours, the benchmarks' kind arguments and
// the tests' tables of kinds. docs/adding-a-tree-kind.md says how a new kind joins it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "accel/sp_tree.h"

// A kind is its row's place in the table. The built-in kinds are named here, in the panel's
// order; a kind added by addTreeKind takes the next number.
enum class TreeKind : int { Oc, BSP, KD, BVH, BVH4, BVH8 };

// Builds a tree of a kind over the meshes within bounds with the options (already the kind's:
// see makeTree). It prints nothing: makeTree prints the build lines.
using MakeTreeFunction = std::unique_ptr<SPTree> (*)(PtrList<Mesh>* meshes, const Box& bounds,
                                                     const TreeOptions& options);

struct TreeKindRow {
    TreeKind kind = TreeKind::Oc;   // set by the table: the row's place
    const char* name = "";          // tolvanne-bench's --trees, its rows and PNG files: "oc"
    const char* caption = "";       // the panel's button (32 pixels wide): "Oc"
    const char* label = "";         // the build line and the status panel: "OcTree"
    bool takesDepth = false;        // builds no deeper than the panel's "Tree depth"
    bool takesThreshold = false;    // keeps nodes of fewer than "Threshold" triangles as leaves
    bool parallelBuild = false;     // shares its build out among TreeOptions::workers
    // The size budget's nodes per triangle (TreeOptions::nodesPerTriangle, where that asks for
    // the kind's own); 0 keeps the budget at its floors.
    int64_t nodesPerTriangle = 0;
    // The kind's own options over the panel's (sceneTreeOptions); null: none.
    void (*kindOptions)(TreeOptions& options) = nullptr;
    const char* colour = "";        // its bars and lines in tolvanne-bench's report ("#rrggbb")
    MakeTreeFunction make = nullptr;
};

// Every kind, in the panel's order ("Oc", "BSP", "kD", "BVH", then any added ones).
const std::vector<TreeKindRow>& treeKinds();
const TreeKindRow& treeKindRow(TreeKind kind);
// The row with that command-line name; null for none.
const TreeKindRow* findTreeKind(const std::string& name);
// Appends a row to the table and returns its kind. Only before the table is first read for
// real work (a program's or a test's start-up: a static initializer); not thread-safe.
TreeKind addTreeKind(TreeKindRow row);

// The label a tree of that kind prints in its build line: "OcTree", "BSP tree", "kD-Tree", "BVH".
const char* treeLabel(TreeKind kind);

// Builds a tree of that kind over the meshes, within bounds (the scene's bounds), and prints the
// construction and build-time lines: "Tree construction has started.", then, once built,
// "<label> is built in <seconds> seconds" (any size-limit line comes between them).
std::unique_ptr<SPTree> makeTree(TreeKind kind, const TreeOptions& options, PtrList<Mesh>* meshes, const Box& bounds);
