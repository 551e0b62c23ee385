/*
 * Exercises the simulated kernel pool. A ledger records every live block with its tag and type, so
 * tests can count blocks and bytes per tag, find a block's entry, and list blocks made since a
 * serial mark. Faults refuse requests on purpose: the n-th request of the arming thread, a second
 * fault counted from the first refusal, every request of a tag, the n-th request of a system
 * thread named by its start order, or requests picked by a seeded random sequence. clearPoolFaults
 * disarms them all. Misuse such as bad frees, paged pool at dispatch level, a zero tag or an
 * unknown type is reported as a kernel check and refused.
 */
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "platform/testing/kernel_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kernel;
using kernel::testing::ExpectKernelChecks;

// Two distinct tags let the tests tell the ledger's per-tag counts apart.
constexpr PoolTag tagA = poolTag("TstA");
constexpr PoolTag tagB = poolTag("TstB");

TEST(PoolTag, FirstCharacterIsTheLowestByte) {
    // static_assert makes poolTag a compile-time function. poolTagText gives the characters back,
    // with a trailing zero byte dropped as for "Lis" and a leading space kept as for " INI".
    static_assert(poolTag("Lis") == 0x0073694Cu); // 'L' 'i' 's' and a zero byte
    static_assert(poolTag("SGP ") == 0x20504753u);
    EXPECT_EQ(poolTagText(poolTag("Lis")), "Lis");
    EXPECT_EQ(poolTagText(poolTag(" INI")), " INI");
}

TEST(Pool, LedgerKeepsLiveBlocksPerTag) {
    void* a1 = allocatePool(PoolType::NonPagedNx, 24, tagA);
    void* a2 = allocatePool(PoolType::Paged, 8, tagA);
    void* b = allocatePool(PoolType::NonPaged, 100, tagB);
    ASSERT_TRUE(a1 && a2 && b);
    EXPECT_EQ(poolLiveBlocks(tagA), 2u);
    // Live bytes add up the requested sizes across pool types: 24 + 8 = 32 for tagA.
    EXPECT_EQ(poolLiveBytes(tagA), 32u);
    EXPECT_EQ(poolLiveBlocks(tagB), 1u);

    // poolFindBlock gives the ledger entry for an address (the type and tag it was made with), and
    // nothing once the block is freed.
    const auto found = poolFindBlock(a2);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->type, PoolType::Paged);
    EXPECT_EQ(found->tag, tagA);

    freePool(a1);
    // freePoolWithTag frees only when the tag matches the block's; the wrong-tag case is in
    // BadFreesAreCaughtAndLeaveTheLedgerAlone.
    freePoolWithTag(a2, tagA);
    freePool(b);
    EXPECT_EQ(poolLiveBlocks(tagA), 0u);
    EXPECT_FALSE(poolFindBlock(a2).has_value());
}

TEST(Pool, BlocksSinceASerialListThoseStillLiveInOrder) {
    // The serial marks a point in the allocation order. poolBlocksSince lists the blocks allocated
    // after it that are still live, oldest first, so the freed second block is missing from the
    // list.
    const std::uint64_t mark = poolAllocationSerial();
    void* first = allocatePool(PoolType::NonPagedNx, 1, tagA);
    void* second = allocatePool(PoolType::NonPagedNx, 2, tagB);
    void* third = allocatePool(PoolType::NonPagedNx, 3, tagA);
    freePool(second);

    const std::vector<PoolBlock> live = poolBlocksSince(mark);
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].address, first);
    EXPECT_EQ(live[1].address, third);
    freePool(first);
    freePool(third);
}

TEST(Pool, FreshBlocksAreNotZeroed) {
    // Code that needs zeroed memory must clear it; the pool makes forgetting visible.
    auto* block = static_cast<unsigned char*>(allocatePool(PoolType::NonPagedNx, 16, tagA));
    ASSERT_NE(block, nullptr);
    unsigned char zeros[16] = {};
    EXPECT_NE(std::memcmp(block, zeros, 16), 0);
    freePool(block);
}

// The third request fails and its tag is noted; arming again forgets it.
TEST(PoolFaults, FailTheNthRequestOnly) {
    // Counting starts when the fault is armed: the third allocation after this call fails,
    // whatever its tag.
    failPoolRequest(3);
    void* first = allocatePool(PoolType::NonPagedNx, 4, tagA);
    void* second = allocatePool(PoolType::NonPagedNx, 4, tagA);
    // Before the fault fires, no refused tag is recorded.
    EXPECT_EQ(poolRequestFaultRefusedTag(), std::nullopt);
    void* third = allocatePool(PoolType::NonPagedNx, 4, tagB);
    void* fourth = allocatePool(PoolType::NonPagedNx, 4, tagA);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_NE(fourth, nullptr);
    // Three tagA blocks are live; the refused request added nothing to the ledger.
    EXPECT_EQ(poolLiveBlocks(tagA), 3u);
    EXPECT_EQ(poolRequestFaultRefusedTag(), tagB);
    // Arming again forgets the recorded tag. clearPoolFaults then disarms the new fault before it
    // can reach a later request.
    failPoolRequest(1);
    EXPECT_EQ(poolRequestFaultRefusedTag(), std::nullopt);
    clearPoolFaults();
    for (void* block : {first, second, fourth}) freePool(block);
}

// A second fault counts from the moment the first fired (its 2nd request
// is the 4th), never fires with no first before it, and arming the first
// again drops it.
TEST(PoolFaults, ASecondFaultCountsFromTheFirstsRefusal) {
    // Traces of the three cases. In the first, request 2 is refused, and the second fault counts 2
    // from there, refusing request 4 ("-x-x--"). In the second there is no first fault, so the
    // second never fires. In the third, arming the first again with 1 drops the second fault, so
    // only request 1 fails.
    const struct {
        std::uint64_t first, then, firstAgain; // the requests armed in turn; 0: none
        const char* refused;                   // of six requests, x: refused
    } cases[] = {{2, 2, 0, "-x-x--"}, {0, 2, 0, "------"}, {5, 1, 1, "x-----"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.first << ", then " << c.then << ", " << c.firstAgain);
        if (c.first != 0) failPoolRequest(c.first);
        thenFailPoolRequest(c.then);
        if (c.firstAgain != 0) failPoolRequest(c.firstAgain);
        std::string refused;
        for (int i = 0; i < 6; ++i) {
            void* block = allocatePool(PoolType::NonPagedNx, 4, tagA);
            refused += block == nullptr ? 'x' : '-';
            if (block != nullptr) freePool(block);
        }
        EXPECT_EQ(refused, c.refused);
        // In every case nothing is left pending after the six requests, including the case whose
        // second fault had no first.
        EXPECT_FALSE(poolRequestFaultPending());
        clearPoolFaults();
    }
}

// Allocates and frees under its own tag until stopped, beside the test.
class BusyAllocator {
public:
    // The thread starts in the member initializer. thread_ is declared last, so stop_ and both
    // counters are built before the lambda can touch them.
    BusyAllocator()
        : thread_([this] {
              while (!stop_.load()) {
                  void* block = allocatePool(PoolType::NonPagedNx, 8, tagB);
                  if (block == nullptr)
                      ++failures_;
                  else
                      freePool(block);
                  // Every attempt is counted, refused or not, so awaitAnotherRequest sees progress
                  // even while requests are being refused.
                  ++requests_;
              }
          }) {}
    // Returns once it has made at least one more request.
    void awaitAnotherRequest() {
        // The count is read once and then watched until it moves.
        const std::uint64_t seen = requests_.load();
        while (requests_.load() == seen) std::this_thread::yield();
    }
    // Returns how many of its requests failed.
    std::uint64_t stop() {
        // Must be called before destruction, since destroying a joinable std::thread calls
        // std::terminate.
        stop_ = true;
        thread_.join();
        return failures_.load();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> requests_{0};
    std::atomic<std::uint64_t> failures_{0};
    std::thread thread_;
};

TEST(PoolFaults, ACountedFaultCountsAndFailsOnlyTheArmingThreadsRequests) {
    BusyAllocator other;
    const std::uint64_t before = poolRequestCount();
    failPoolRequest(3);
    void* blocks[4];
    for (void*& block : blocks) {
        other.awaitAnotherRequest(); // requests of both threads interleave
        block = allocatePool(PoolType::NonPagedNx, 4, tagA);
    }
    // The other thread had no refusals, so the counted fault belongs to the arming thread alone.
    EXPECT_EQ(other.stop(), 0u);
    EXPECT_NE(blocks[0], nullptr);
    EXPECT_NE(blocks[1], nullptr);
    EXPECT_EQ(blocks[2], nullptr);
    EXPECT_NE(blocks[3], nullptr);
    // The count rose by exactly this thread's four requests while the other thread kept
    // allocating, so poolRequestCount counts only the calling thread's requests.
    EXPECT_EQ(poolRequestCount() - before, 4u);
    for (void* block : blocks)
        if (block != nullptr) freePool(block);
}

TEST(PoolFaults, AFaultArmedOnAnotherThreadLeavesTheTestThreadAlone) {
    std::atomic<int> step{0};
    const auto awaitStep = [&](int n) {
        while (step.load() < n) std::this_thread::yield();
    };
    // A non-null start value, so a request that was never made cannot pass for a refused one.
    void* othersSecond = reinterpret_cast<void*>(1);
    std::thread other([&] {
        // The fault is armed on the other thread, so only its own second request is refused. This
        // thread's request, placed between the other's two by the step handshake, is not counted.
        failPoolRequest(2);
        void* first = allocatePool(PoolType::NonPagedNx, 4, tagB);
        step = 1;
        awaitStep(2);
        othersSecond = allocatePool(PoolType::NonPagedNx, 4, tagB);
        freePool(first);
    });
    awaitStep(1);
    void* mine = allocatePool(PoolType::NonPagedNx, 4, tagA); // between the other's two
    step = 2;
    other.join();
    EXPECT_NE(mine, nullptr);
    EXPECT_EQ(othersSecond, nullptr);
    if (mine != nullptr) freePool(mine);
}

TEST(PoolFaults, FailEveryRequestOfATagUntilCleared) {
    // A tag fault refuses every request of that tag on any thread and in any pool type until
    // cleared; requests with other tags still succeed.
    failPoolTag(tagB);
    EXPECT_EQ(allocatePool(PoolType::NonPagedNx, 4, tagB), nullptr);
    void* fromAnotherThread = reinterpret_cast<void*>(1);
    std::thread([&] { fromAnotherThread = allocatePool(PoolType::NonPagedNx, 4, tagB); }).join();
    EXPECT_EQ(fromAnotherThread, nullptr); // tag faults belong to no thread
    EXPECT_EQ(allocatePool(PoolType::Paged, 4, tagB), nullptr);
    void* other = allocatePool(PoolType::NonPagedNx, 4, tagA);
    EXPECT_NE(other, nullptr);
    freePool(other);

    clearPoolFaults();
    void* again = allocatePool(PoolType::NonPagedNx, 4, tagB);
    EXPECT_NE(again, nullptr);
    freePool(again);
}

TEST(PoolFaults, RequestCountLetsATestWalkEveryFailurePoint) {
    // Allocates up to three blocks, stopping at the first refusal through the short-circuit of &&.
    // It frees whatever it got and reports whether all three succeeded.
    const auto allocateThree = [] {
        void* blocks[3] = {};
        bool ok = true;
        for (void*& block : blocks)
            ok = ok && (block = allocatePool(PoolType::NonPagedNx, 8, tagA)) != nullptr;
        for (void* block : blocks)
            if (block != nullptr) freePool(block);
        return ok;
    };
    const std::uint64_t before = poolRequestCount();
    EXPECT_TRUE(allocateThree());
    // A clean run measures how many requests the operation makes; each one is then failed in turn.
    const std::uint64_t requests = poolRequestCount() - before;
    EXPECT_EQ(requests, 3u);
    for (std::uint64_t n = 1; n <= requests; ++n) {
        failPoolRequest(n);
        EXPECT_FALSE(allocateThree()) << "failure point " << n;
        // Every failure point must leave no tagA block live, which proves that partial work is
        // freed.
        EXPECT_EQ(poolLiveBlocks(tagA), 0u);
    }
}

// A fault named by a system thread's place in the order of starts waits for
// that thread, counts only its requests and fails its n-th one; the threads
// started before and after it and the arming thread are left alone.
TEST(PoolFaults, AFaultNamesASystemThreadByItsOrderOfStarts) {
    struct Case {
        const char* name;
        std::uint64_t thread; // from the first started here, 1 = the first
        std::uint64_t n;
        std::vector<bool> failed; // first thread's three requests, then the second's
        bool pending;             // the fault still waits when both have ended
    };
    const Case cases[] = {
        {"the first thread's second request",
         1,
         2,
         {false, true, false, false, false, false},
         false},
        {"the second thread's third request",
         2,
         3,
         {false, false, false, false, false, true},
         false},
        {"a request past the thread's last",
         2,
         4,
         {false, false, false, false, false, false},
         true},
        {"a thread that never starts", 3, 1, {false, false, false, false, false, false}, true},
    };
    struct Run {
        std::vector<bool> failed = std::vector<bool>(3);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // systemThreadStarts counts the starts so far, so the next thread to start is number
        // first, and c.thread picks one of the two started below.
        const std::uint64_t first = systemThreadStarts() + 1;
        // The fault is armed before either thread starts; the arming thread's own request just
        // after must still succeed.
        failPoolRequestOfSystemThread(first + c.thread - 1, c.n);
        void* mine = allocatePool(PoolType::NonPagedNx, 4, tagA);
        EXPECT_NE(mine, nullptr) << "the arming thread";
        if (mine != nullptr) freePool(mine);
        Run runs[2];
        for (Run& run : runs) {
            ThreadObject* thread = nullptr;
            ASSERT_EQ(createSystemThread(
                          &thread,
                          [](void* context) {
                              auto& failed = static_cast<Run*>(context)->failed;
                              for (std::size_t i = 0; i < failed.size(); ++i) {
                                  void* block = allocatePool(PoolType::NonPagedNx, 4, tagB);
                                  failed[i] = block == nullptr;
                                  if (block != nullptr) freePool(block);
                              }
                          },
                          &run),
                      STATUS_SUCCESS);
            // Each thread runs to its end before the next one starts, which fixes the start order
            // the fault relies on.
            waitForSingleObject(*thread, Timeout::infinite());
            dereferenceObject(*thread);
        }
        std::vector<bool> failed = runs[0].failed;
        failed.insert(failed.end(), runs[1].failed.begin(), runs[1].failed.end());
        EXPECT_EQ(failed, c.failed);
        // The fault stays pending when its request is past the thread's last (4 of 3) or its
        // thread never starts (number 3 of 2); clearPoolFaults removes it.
        EXPECT_EQ(poolRequestFaultPending(), c.pending);
        clearPoolFaults();
        EXPECT_FALSE(poolRequestFaultPending());
    }
}

// Random faults fail some requests of any thread, the same ones for the same
// seed, none once cleared.
TEST(PoolFaults, RandomFaultsFollowTheirSeedOnAnyThread) {
    const auto pattern = [](std::uint32_t seed) {
        // Armed with the seed, this 400-request run is expected to give between 50 and 150
        // refusals.
        failPoolRequestsAtRandom(seed, 4);
        std::vector<bool> failed;
        // The requests run on a fresh thread, showing that random faults reach threads other than
        // the arming one.
        std::thread([&] {
            for (int i = 0; i < 400; ++i) {
                void* block = allocatePool(PoolType::NonPagedNx, 4, tagA);
                failed.push_back(block == nullptr);
                if (block != nullptr) freePool(block);
            }
        }).join();
        clearPoolFaults();
        return failed;
    };
    const std::vector<bool> first = pattern(7);
    const auto failures = std::count(first.begin(), first.end(), true);
    EXPECT_GT(failures, 50);
    EXPECT_LT(failures, 150);
    // The same seed must give the same pattern, and another seed a different one.
    EXPECT_EQ(pattern(7), first);
    EXPECT_NE(pattern(8), first);
    void* after = allocatePool(PoolType::NonPagedNx, 4, tagA);
    EXPECT_NE(after, nullptr);
    if (after != nullptr) freePool(after);
    // No block leaked across the three runs and the last allocation.
    EXPECT_EQ(poolLiveBlocks(tagA), 0u);
}

TEST(PoolChecks, BadFreesAreCaughtAndLeaveTheLedgerAlone) {
    void* block = allocatePool(PoolType::NonPagedNx, 8, tagA);
    ExpectKernelChecks expect;
    // A free under a tag other than the block's is reported and leaves the block live, so the
    // freePool just after really frees it.
    freePoolWithTag(block, tagB); // wrong tag: not freed
    EXPECT_EQ(poolLiveBlocks(tagA), 1u);
    freePool(block);
    freePool(block); // twice
    freePool(nullptr);
    int notFromThePool = 0;
    // Four checks in all: the wrong tag, the second free, the null pointer, and an address the
    // pool never handed out.
    freePool(&notFromThePool);
    EXPECT_EQ(expect.count(), 4u);
}

TEST(PoolChecks, PagedPoolAtDispatchLevelIsRefused) {
    IrqlScope atDispatch(Irql::Dispatch);
    ExpectKernelChecks expect;
    // Paged pool at dispatch level is refused with a check; non-paged pool at the same level is
    // allowed.
    EXPECT_EQ(allocatePool(PoolType::Paged, 8, tagA), nullptr);
    EXPECT_EQ(expect.count(), 1u);
    void* nonPaged = allocatePool(PoolType::NonPagedNx, 8, tagA);
    EXPECT_NE(nonPaged, nullptr);
    freePool(nonPaged);
}

TEST(PoolChecks, ZeroTagAndUnknownTypesAreRefused) {
    ExpectKernelChecks expect;
    EXPECT_EQ(allocatePool(PoolType::NonPagedNx, 8, 0), nullptr);
    // A PoolType value the pool does not know is refused, as is the zero tag above; each one adds
    // a check.
    EXPECT_EQ(allocatePool(static_cast<PoolType>(7), 8, tagA), nullptr);
    EXPECT_EQ(expect.count(), 2u);
}

} // namespace
