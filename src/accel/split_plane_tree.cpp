// SplitPlaneTree: the query form of the two trees split by planes, its front-to-back traversal,
// statistics and node boxes.
#include "accel/split_plane_tree.h"

#include <cassert>

#include "accel/huge_pages.h"
#include "accel/leaf_intersect.h"
#include "accel/leaf_stream.h"
#include "accel/node_memory.h"
#include "accel/traversal_record.h"

SplitPlaneTree::SplitPlaneTree(PtrList<Mesh>* meshes_, const Box& bounds, const TreeOptions& options_,
                               const char* kindLabel, const TreeMemoryFigures& figures)
    : SPTree(options_) {
    label = kindLabel;
    memoryFigures = figures;
    rootBox = bounds;
    meshes = meshes_;
    childCount = 2;
    gatherTriangles();
}

void SplitPlaneTree::dropBuildNodes() {
    nodeMemory().freeNode(root);
    root = nullptr;
}

void SplitPlaneTree::buildQueryForm() {
    const size_t nodeCount = beginLeafCellsForBuiltTree(compact);
    queryNodes.clear();
    leafNodes = 0;
    queryNodes.reserve(nodeCount);
    // Filling the arrays then takes a page fault per 2 MB rather than per 4 KB, where granted.
    adviseHugePages(leafStream->blocks);
    adviseHugePages(leafStream->cells);
    adviseHugePages(queryNodes);
    struct Work {
        const TreeNode* node;
        int64_t patch;   // parent whose upper-child index this node fills, or -1
        int depth;
    };
    int deepest = 0;
    std::vector<Work> work{{root, -1, 0}};
    while (!work.empty()) {
        const Work item = work.back();
        work.pop_back();
        if (item.depth > deepest) deepest = item.depth;
        const TreeNode* node = item.node;
        const uint32_t index = addQueryNode(*node, item.patch, item.depth);
        if (node->isLeaf()) continue;
        work.push_back({node->children[1], int64_t(index), item.depth + 1});
        work.push_back({node->children[0], -1, item.depth + 1});
    }
    finishQueryForm(deepest);
}

void SplitPlaneTree::appendQueryNode(float split, uint32_t info) {
    // Field by field into the new entry: a record put together on the stack and copied as one
    // word would be read back before its two halves could be forwarded, a stall per node.
    BspQueryNode& entry = queryNodes.emplace_back();
    entry.split = split;
    entry.info = info;
}

uint32_t SplitPlaneTree::placeQueryNode(int64_t patch) {
    // Called in depth-first order, lower child first: the lower child lands right after its
    // parent, and the upper one's index is written into the parent when it arrives.
    const uint32_t index = uint32_t(queryNodes.size());
    if (patch >= 0) queryNodes[size_t(patch)].info |= index << 2;
    return index;
}

void SplitPlaneTree::appendQueryLeaf(int64_t cell) {
    // An empty leaf is marked in the node itself, so that a query passes it without reading
    // its cell (a cost-driven tree has many). The copied form still makes its cell, for the
    // statistics; the indexed form makes none (cell < 0).
    ++leafNodes;
    const LeafCell* made = cell >= 0 ? &leafStream->cells[size_t(cell)] : nullptr;
    const uint32_t code = made == nullptr || made->count == 0 ? kEmptyLeafCell : uint32_t(cell);
    appendQueryNode(0, (code << 2) | 3u);
    queryNodes.back().firstLeafBlock = made != nullptr ? made->firstBlock : 0;
}

uint32_t SplitPlaneTree::addQueryNode(const TreeNode& node, int64_t patch, int depth) {
    if (!node.isLeaf()) return addQueryInner(node.split, patch, depth);
    const uint32_t index = placeQueryNode(patch);
    const bool empty = node.triangles == nullptr || node.triangles->length == 0;
    appendQueryLeaf(leafStream->indexed && empty ? -1 : int64_t(addLeafCell(node)));
    return index;
}

uint32_t SplitPlaneTree::addQueryInner(float split, int64_t patch, int depth) {
    const uint32_t index = placeQueryNode(patch);
    appendQueryNode(split, uint32_t(depth % 3));
    return index;
}

uint32_t SplitPlaneTree::addQueryLeaf(const uint32_t* ids, uint32_t count, const Box& cellBox, int64_t patch) {
    const uint32_t index = placeQueryNode(patch);
    appendQueryLeaf(count == 0 ? -1 : int64_t(leafStream->addIndexedCell(ids, count, triangleBlock, cellBox)));
    return index;
}

void SplitPlaneTree::finishQueryForm(int deepest) {
    rootLanes.set(rootBox);
    finishLeafCells();
    if (leafStream->indexed) {
        // The lines were put in order: each leaf's node learns where its entries, or its one
        // triangle's line, now are (for the batch query's early fetches).
        for (BspQueryNode& node : queryNodes) {
            const uint32_t code = node.info >> 2;
            if ((node.info & 3u) != 3u || code == kEmptyLeafCell) continue;
            const LeafCell& cell = leafStream->cells[code];
            node.firstLeafBlock = cell.count == 1 ? cell.firstBlock | kSingleLineLeaf : cell.firstBlock;
        }
    }
    stackEntries = size_t(deepest) + 2;
    int64_t listed = 0;
    const std::vector<AlignedLeafCell>& cells = leafStream->cells;
    for (const LeafCell& cell : cells) listed += cell.count;
    batchInLanes = leafNodes > 0 && double(listed) <= options.planes.mostTrianglesPerLeafForLanes * double(leafNodes);
    nodeQueryBytes = int64_t(queryNodes.size() * sizeof(BspQueryNode));
}

TreeStats SplitPlaneTree::stats() const {
    if (!compact) return SPTree::stats();
    TreeStats s;
    if (queryNodes.empty()) return s;
    int64_t listed = 0;
    struct Item {
        uint32_t node;
        int depth;
    };
    std::vector<Item> pending{{0, 0}};
    while (!pending.empty()) {
        const Item item = pending.back();
        pending.pop_back();
        ++s.nodes;
        const BspQueryNode& node = queryNodes[item.node];
        if ((node.info & 3u) != 3u) {
            pending.push_back({node.info >> 2, item.depth + 1});
            pending.push_back({item.node + 1, item.depth + 1});
            continue;
        }
        ++s.leaves;
        if (item.depth > s.maxDepth) s.maxDepth = item.depth;
        const uint32_t code = node.info >> 2;
        if (code != kEmptyLeafCell) listed += leafStream->cells[code].count;
    }
    s.averageTrianglesPerLeaf = s.leaves > 0 ? double(listed) / double(s.leaves) : 0;
    s.bytes = int64_t(sizeof(Triangle) + sizeof(Triangle*)) * triangleCount + leafStream->bytes() + nodeQueryBytes;
    return s;
}

namespace {

void visitQueryBoxes(const std::vector<BspQueryNode>& nodes, uint32_t index, const Box& box, int depth, float deepest,
                     const std::function<void(const Box&)>& visit) {
    if (deepest < float(depth)) return;
    const BspQueryNode& node = nodes[index];
    const uint32_t axis = node.info & 3u;
    if (axis != 3u) {
        // A child's box is its parent's cut at the split, as the build made the children's.
        Box lower = box, upper = box;
        lower.max[int(axis)] = node.split;
        upper.min[int(axis)] = node.split;
        visitQueryBoxes(nodes, index + 1, lower, depth + 1, deepest, visit);
        visitQueryBoxes(nodes, node.info >> 2, upper, depth + 1, deepest, visit);
    }
    visit(box);
}

}  // namespace

SahCost SplitPlaneTree::surfaceAreaCost() const {
    if (!compact) return SPTree::surfaceAreaCost();
    SahCost sah;
    const double rootArea = surfaceArea(rootBox);
    if (queryNodes.empty() || !(rootArea > 0)) return sah;
    // The query form's boxes, made as forEachNodeBox makes them: a child's is its parent's cut at
    // the split.
    struct Item {
        uint32_t node;
        Box box;
    };
    std::vector<Item> pending{{0, rootBox}};
    while (!pending.empty()) {
        const Item item = pending.back();
        pending.pop_back();
        const double share = surfaceArea(item.box) / rootArea;
        sah.expectedVisits += share;
        const BspQueryNode& node = queryNodes[item.node];
        const uint32_t axis = node.info & 3u;
        if (axis == 3u) {
            const uint32_t code = node.info >> 2;
            if (code != kEmptyLeafCell) sah.expectedTests += share * leafStream->cells[code].count;
            continue;
        }
        Box lower = item.box, upper = item.box;
        lower.max[int(axis)] = node.split;
        upper.min[int(axis)] = node.split;
        pending.push_back({node.info >> 2, upper});
        pending.push_back({item.node + 1, lower});
    }
    return sah;
}

void SplitPlaneTree::forEachNodeBox(float deepest, const std::function<void(const Box&)>& visit) const {
    if (!compact) {
        SPTree::forEachNodeBox(deepest, visit);
        return;
    }
    if (!queryNodes.empty()) visitQueryBoxes(queryNodes, 0, rootBox, 0, deepest, visit);
}

bool SplitPlaneTree::intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                        QueryContext& context) const {
    ++context.currentRayId;
    // The root's box is the only box a tree split by planes tests; below it the planes decide.
    ++context.boxTestCount;
    float tNear, tFar;
    if (!rayBoxSpanLanes(ray, rootLanes, tNear, tFar)) return false;
    if (context.recording) {
        if (leafStream->indexed) return traverse<true, true>(0, ray, point, normal, material, tNear, tFar, context);
        return traverse<false, true>(0, ray, point, normal, material, tNear, tFar, context);
    }
    if (leafStream->indexed) return traverse<true, false>(0, ray, point, normal, material, tNear, tFar, context);
    return traverse<false, false>(0, ray, point, normal, material, tNear, tFar, context);
}

bool SplitPlaneTree::nearestHit(const Ray& ray, float tMax, QueryContext& context) const {
    ++context.currentRayId;
    ++context.boxTestCount;
    float tNear, tFar;
    if (!rayBoxSpanLanes(ray, rootLanes, tNear, tFar)) return false;
    // Cells that start beyond the search distance are not entered. A hit is accepted in the cell
    // its point lies in, and a point's rounding can put it a hair across a plane from where its
    // distance says: the margin keeps every cell whose hits could lie within tMax, so that the
    // first leaf with a hit, and so the answer, is the one intersect finds.
    const float reach = tMax > 0 ? tMax * length(ray.direction) : 0;   // NaN too
    const float search = occlusionSearchDistance(ray, reach * reach);
    if (search < tFar) tFar = search;
    if (!(tNear <= tFar)) return false;
    Vec3 point, normal;
    Material* material = nullptr;
    if (context.recording) {
        if (leafStream->indexed) return traverse<true, true, true>(0, ray, point, normal, material, tNear, tFar, context, tMax);
        return traverse<false, true, true>(0, ray, point, normal, material, tNear, tFar, context, tMax);
    }
    if (leafStream->indexed) return traverse<true, false, true>(0, ray, point, normal, material, tNear, tFar, context, tMax);
    return traverse<false, false, true>(0, ray, point, normal, material, tNear, tFar, context, tMax);
}

template <bool Indexed, bool kRecord, bool kDistanceOnly>
bool SplitPlaneTree::traverse(uint32_t node, const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                       float tEnter, float tExit, QueryContext& context, float tMax) const {
    // Front to back; a far child whose turn comes only after the near one waits on the stack.
    // The first leaf that reports a hit ends the query.
    const BspQueryNode* nodes = queryNodes.data();
    const LeafStream& stream = *leafStream;
    const LeafCell* cells = stream.cells.data();
    const LeafRay lanes(ray);   // the leaf tests' view of the ray, set up once
    PendingChild* stack = context.pendingChildren(stackEntries);
    int top = 0;
    int32_t visits = 0;         // nodes entered, added to the context when the query ends
    // A recorded query: the cell and depth of the node being entered and of each waiting one,
    // and the counters as they stood when the query began (the root's box test counted).
    TraversalRecording* recording = context.recording;
    std::vector<Box> cellStack;
    std::vector<int> depthStack;
    Box cell = rootBox;
    int depth = 0;
    const int32_t testsBefore = context.intersectionTestCount;
    if constexpr (kRecord) {
        cellStack.resize(stackEntries);
        depthStack.resize(stackEntries);
    }
    auto beginStep = [&](uint32_t number, float enter, float exit) -> TraversalStep& {
        recording->steps.emplace_back();
        TraversalStep& step = recording->steps.back();
        step.node = number;
        step.depth = depth;
        step.box = cell;
        step.tEnter = enter;
        step.tExit = exit;
        step.tests = context.intersectionTestCount - testsBefore;
        step.nodeVisits = visits;
        step.boxTests = 1;
        return step;
    };
    for (;;) {
        ++visits;
        const BspQueryNode current = nodes[node];
        const uint32_t axis = current.info & 3u;
        if (axis == 3u) {
            const uint32_t code = current.info >> 2;
            TraversalStep* step = nullptr;
            if constexpr (kRecord) {
                step = &beginStep(node, tEnter, tExit);
                step->leaf = true;
            }
            // An empty leaf (common in a cost-driven tree) has nothing to test.
            if (code != kEmptyLeafCell) {
                const LeafCell& leafCell = cells[code];
                context.intersectionTestCount += int32_t(leafCell.count);
                LeafHit found;
                const bool hit = Indexed ? indexedLeafHit(leafCell, stream, lanes, found, 1e10f)
                                         : leafHit(leafCell, stream, lanes, found);
                if constexpr (kRecord) {
                    leafTriangleIds(leafCell, stream, step->triangles);
                    step->tests = context.intersectionTestCount - testsBefore;
                    if (hit) {
                        step->acceptedTriangle = int32_t(found.id);
                        step->nearestHit = found.best;
                    }
                }
                if (hit) {
                    context.nodeVisitCount += visits;
                    if constexpr (kDistanceOnly) {
                        // (intersect's answer, kept only within reach; a hit at tMax counts)
                        if (!(found.best <= tMax)) return false;
                    } else {
                        leafHitAnswer(triangleBlock, found, lanes, point, normal, material);
                    }
                    noteHit(context, found);
                    return true;
                }
            }
            if (top == 0) {
                context.nodeVisitCount += visits;
                return false;
            }
            --top;
            node = stack[top].node;
            tEnter = stack[top].tEnter;
            tExit = stack[top].tExit;
            if constexpr (kRecord) {
                cell = cellStack[size_t(top)];
                depth = depthStack[size_t(top)];
            }
            continue;
        }
        const uint32_t lower = node + 1, upper = current.info >> 2;
        const float o = ray.origin[int(axis)], d = ray.direction[int(axis)];
        const float s = current.split;
        const float tSplit = (s - o) / d;
        // An origin exactly on the plane starts in the upper child.
        const uint32_t nearChild = o < s ? lower : upper;
        const uint32_t farChild = o < s ? upper : lower;
        const uint32_t parent = node;
        const float parentEnter = tEnter, parentExit = tExit;
        bool pushed = false;
        // Plain branches on purpose: the next node depends on a division, and a predicted branch
        // lets the processor start on it before the quotient is known.
        if (tExit < tSplit) {
            node = nearChild;
        } else if (tEnter > tSplit) {
            if (tSplit > 0) node = farChild;
            else if (tSplit < 0) node = nearChild;
            else node = d < 0 ? farChild : nearChild;
        } else if (tSplit > 0) {
            assert(size_t(top) < stackEntries && "a pending child per level, within the tree's depth");
            stack[top++] = {farChild, tSplit, tExit};
            pushed = true;
            node = nearChild;
            tExit = tSplit;
        } else if (tSplit == 0 && d < 0) {
            // The origin lies on the plane (and so starts in the upper child) while the ray heads
            // down: all of it ahead of the origin is in the lower child. Taking the near child
            // here, as for a plane behind the origin, would skip every hit below the plane.
            node = farChild;
            tEnter = tSplit;
        } else {
            // The plane lies behind the origin, or the ray runs inside it (NaN; it then counts
            // as above the plane): only the near side remains
            node = nearChild;
            tEnter = tSplit;
        }
        if constexpr (kRecord) {
            // The step of the inner node just left: its plane, the child taken, and the other one
            // (met when it waits on the stack).
            const uint32_t taken = node;
            const uint32_t other = taken == lower ? upper : lower;
            TraversalStep& step = beginStep(parent, parentEnter, parentExit);
            step.splitAxis = int(axis);
            step.splitPosition = s;
            step.nearChildFirst = taken == nearChild;
            Box lowerCell = cell, upperCell = cell;
            lowerCell.max[int(axis)] = s;
            upperCell.min[int(axis)] = s;
            step.children.push_back({taken, taken == lower ? lowerCell : upperCell, true, tEnter});
            step.children.push_back({other, other == lower ? lowerCell : upperCell, pushed, pushed ? tSplit : 0.0f});
            if (pushed) {
                cellStack[size_t(top - 1)] = other == lower ? lowerCell : upperCell;
                depthStack[size_t(top - 1)] = depth + 1;
            }
            cell = taken == lower ? lowerCell : upperCell;
            ++depth;
        }
    }
}
