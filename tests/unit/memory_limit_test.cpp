// Builds under a lowered address-space limit (RLIMIT_AS): the memory available follows it, a
// tree that cannot fit is refused before it is made and the scene keeps its previous tree, and a
// tree that fits only in part stops splitting at a lowered size budget. AddressSanitizer reserves
// terabytes of address space for itself, so the sanitized build skips these.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "accel/scene_tree.h"
#include "accel/sp_tree.h"
#include "app/scene.h"
#include "core/console.h"
#include "core/memory_available.h"
#include "core/worker_threads.h"
#include "scene/mesh.h"

namespace {

const std::string kDataDir = TOLVANNE_DATA_DIR;

int64_t addressSpaceInUse() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    long long pages = 0;
    if (file != nullptr) {
        if (std::fscanf(file, "%lld", &pages) != 1) pages = 0;
        std::fclose(file);
    }
    return int64_t(pages) * 4096;
}

// For its lifetime, the process may take `room` bytes of address space beyond what it uses.
class AddressSpaceRoom {
public:
    explicit AddressSpaceRoom(int64_t room) {
        getrlimit(RLIMIT_AS, &saved_);
        struct rlimit lowered = saved_;
        lowered.rlim_cur = rlim_t(addressSpaceInUse() + room);
        setrlimit(RLIMIT_AS, &lowered);
    }
    ~AddressSpaceRoom() { setrlimit(RLIMIT_AS, &saved_); }
    AddressSpaceRoom(const AddressSpaceRoom&) = delete;
    AddressSpaceRoom& operator=(const AddressSpaceRoom&) = delete;

private:
    struct rlimit saved_;
};

bool sanitized() {
#if defined(TOLVANNE_SANITIZED) || defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

int64_t sceneTriangles(const Scene& scene) {
    int64_t n = 0;
    for (const Mesh* mesh : *scene.objects) n += mesh->triangleCount;
    return n;
}

}  // namespace

TEST(MemoryAvailable, FollowsTheAddressSpaceLimit) {
    if (sanitized()) GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
    const int64_t room = int64_t(64) << 20;
    int64_t available = 0;
    {
        AddressSpaceRoom limit(room);
        available = availableMemoryBytes();
    }
    EXPECT_LE(available, room);
    EXPECT_GT(available, room / 2);
    EXPECT_GT(availableMemoryBytes(), room);   // the limit lifted again
}

TEST(MemoryAvailable, TextsNameSizesAndCounts) {
    EXPECT_EQ(memorySizeText(9100000000), "9.1 GB");
    EXPECT_EQ(memorySizeText(340000000), "340 MB");
    EXPECT_EQ(memorySizeText(12345), "12 kB");
    EXPECT_EQ(memorySizeText(999), "999 bytes");
    EXPECT_EQ(groupedCount(10000800), "10,000,800");
    EXPECT_EQ(groupedCount(999), "999");
    EXPECT_EQ(groupedCount(1000), "1,000");
    EXPECT_EQ(memoryShortfallText("build the kD-Tree over 10,000,800 triangles", 9100000000, 6200000000),
              "cannot build the kD-Tree over 10,000,800 triangles: about 9.1 GB needed, 6.2 GB available");
    EXPECT_EQ(memoryShortfallText("finish the run", 0, 6200000000), "cannot finish the run: out of memory, 6.2 GB available");
}

// Each kind over the start-up scene, with no room for its triangle records: refused with one
// line before it is made, the previous tree kept and no rebuild counted.
TEST(MemoryLimit, ATreeThatCannotFitIsRefusedAndThePreviousTreeStays) {
    if (sanitized()) GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
    sharedWorkers();   // the pool's threads started before the limit
    std::ostringstream console, errors;
    setConsole(&console);
    setErrorConsole(&errors);
    Scene* scene = createScene(kDataDir);
    ASSERT_NE(scene->tree, nullptr);
    const std::string triangles = groupedCount(sceneTriangles(*scene));
    for (TreeKind kind : {TreeKind::Oc, TreeKind::BSP, TreeKind::KD, TreeKind::BVH}) {
        SCOPED_TRACE(treeLabel(kind));
        const SPTree* before = scene->tree;
        const int rebuilds = scene->treeRebuilds;
        std::string error;
        bool built = true;
        errors.str("");
        {
            AddressSpaceRoom limit(int64_t(2) << 20);
            built = rebuildTree(*scene, kind, &error);
        }
        EXPECT_FALSE(built);
        EXPECT_EQ(scene->tree, before);
        EXPECT_EQ(scene->treeRebuilds, rebuilds);
        // "cannot build the kD-Tree over 70,251 triangles: about 245 MB needed, 2 MB available"
        const std::string start = "cannot build the " + std::string(treeLabel(kind)) + " over " + triangles +
                                  " triangles: about ";
        EXPECT_EQ(error.substr(0, start.size()), start);
        const size_t needed = error.find(" needed, ");
        ASSERT_NE(needed, std::string::npos) << error;
        EXPECT_TRUE(error.compare(needed - 3, 3, " GB") == 0 || error.compare(needed - 3, 3, " MB") == 0) << error;
        EXPECT_TRUE(error.size() > 13 && error.compare(error.size() - 13, 13, " MB available") == 0) << error;
        EXPECT_EQ(errors.str(), error + "\n");
    }
    // With the memory back, the same button builds the tree.
    EXPECT_TRUE(rebuildTree(*scene, TreeKind::KD));
    EXPECT_STREQ(scene->tree->label, "kD-Tree");
    destroyScene(scene);
    setConsole(nullptr);
    setErrorConsole(nullptr);
}

// Room for the triangles and part of the budget: a median-split tree asked to split without end
// stops at a budget lowered to the room, says so as the size limit does, and answers.
TEST(MemoryLimit, ATreeThatFitsInPartStopsAtALoweredSizeLimit) {
    if (sanitized()) GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
    sharedWorkers();
    std::ostringstream console, errors;
    setConsole(&console);
    setErrorConsole(&errors);
    Scene* scene = createScene(kDataDir);
    scene->treeDepth = 60;
    scene->leafSize = 0;
    std::string error;
    bool built = false;
    {
        AddressSpaceRoom limit(int64_t(200) << 20);
        built = rebuildTree(*scene, TreeKind::BSP, &error);
    }
    EXPECT_TRUE(built) << error;
    ASSERT_NE(scene->tree, nullptr);
    EXPECT_TRUE(scene->tree->reachedSizeLimit());
    EXPECT_LT(scene->tree->nodeBudget(), TreeOptions::kMaxNodes);
    EXPECT_NE(console.str().find("stopped splitting at its size limit"), std::string::npos);
    EXPECT_EQ(errors.str(), "");
    destroyScene(scene);
    setConsole(nullptr);
    setErrorConsole(nullptr);
}
