/*
 * Keeps every live pool block in one process-wide ledger keyed by address, with a serial recording
 * allocation order, and injects allocation failures before any memory is taken. allocatePool
 * validates the request and asks injectedFailure under the ledger's lock. It then mallocs and
 * fills outside the lock and takes the lock again to record the block. release finds and erases
 * the record under the lock, then frees. Counted faults with their follow-up, random faults and
 * tag faults all live in the ledger; the per-thread request count lives in a thread-local beside
 * it.
 */
#include "platform/kernel/pool.h"

#include "platform/kernel/check.h"
#include "platform/kernel/detail/irql.h"
#include "platform/kernel/irql.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <unordered_map>

namespace kernel {
namespace {

// Fresh blocks are not zero: code that relies on zeroed memory must zero it.
constexpr unsigned char freshFill = 0xA5;

struct Ledger {
    std::mutex lock;
    std::unordered_map<const void*, PoolBlock> live;
    std::uint64_t serial = 0;
    // The counted fault: the thread it belongs to and how many of its
    // requests are left up to and including the one that fails (0: none).
    // A system thread named by its order of starts instead, when not 0.
    const void* failingThread = nullptr;
    std::uint64_t failingSystemThread = 0;
    std::uint64_t failCountdown = 0;
    PoolTag countedFaultRefused = 0; // the tag of the request it refused; 0 until it fires
    // The fault armed in its place once it fires (its countdown 0: none).
    struct NextFault {
        const void* thread = nullptr;
        std::uint64_t systemThread = 0;
        std::uint64_t countdown = 0;
    } next;
    std::set<PoolTag> failingTags;
    // Random faults: one request in randomOneIn (0: none), as the generator picks.
    std::uint32_t randomOneIn = 0;
    std::mt19937 random;
};

// Counts the calling thread's requests that passed allocatePool's checks, refused ones included;
// requests rejected by a check are not counted.
thread_local std::uint64_t threadRequests = 0;

Ledger& ledger() {
    // Never destroyed: the layer's detached threads may still free blocks
    // while the program ends.
    static Ledger* instance = new Ledger;
    return *instance;
}

bool knownType(PoolType type) {
    return type == PoolType::NonPaged || type == PoolType::Paged || type == PoolType::NonPagedNx;
}

bool injectedFailure(Ledger& l, PoolTag tag) {
    ++threadRequests;
    // A fault armed for a system thread takes precedence over the thread key;
    // failPoolRequestOfSystemThread clears the key, and failPoolRequest clears the ordinal.
    const bool counted = l.failingSystemThread != 0
                             ? l.failingSystemThread == detail::systemThreadOrdinal()
                             : l.failingThread == detail::currentThreadKey();
    // Example: failPoolRequest(3) sets the countdown to 3, and the thread's next requests take it
    // to 2, 1, then 0, refusing the third. The follow-up fault then takes its place and counts
    // from the following request.
    if (l.failCountdown != 0 && counted && --l.failCountdown == 0) {
        l.countedFaultRefused = tag;
        l.failingThread = l.next.thread;
        l.failingSystemThread = l.next.systemThread;
        l.failCountdown = l.next.countdown;
        l.next = {};
        return true;
    }
    // The generator advances only while random faults are on, once per request of any thread, so
    // the same seed picks the same requests only for the same overall order of requests.
    if (l.randomOneIn != 0 && l.random() % l.randomOneIn == 0) return true;
    return l.failingTags.count(tag) != 0;
}

} // namespace

std::string poolTagText(PoolTag tag) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        if (c != '\0') text += c;
    }
    return text;
}

void* allocatePool(PoolType type, std::size_t bytes, PoolTag tag) {
    if (!check(knownType(type), "allocation from an unknown pool type")) return nullptr;
    if (!check(tag != 0, "allocation with a zero pool tag")) return nullptr;
    if (type == PoolType::Paged && !requireIrql(Irql::Apc, "paged pool request")) return nullptr;

    Ledger& l = ledger();
    {
        std::lock_guard guard(l.lock);
        if (injectedFailure(l, tag)) return nullptr;
    }
    // Asking for one byte when zero are requested gives the ledger an address of its own to key
    // the record by.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    // A failed malloc is recorded nowhere and takes no serial, though the request was counted.
    if (block == nullptr) return nullptr;
    std::memset(block, freshFill, bytes);

    std::lock_guard guard(l.lock);
    // Serials start at 1, since the increment comes first, so poolBlocksSince(0) returns every
    // live block.
    l.live.emplace(block, PoolBlock{block, type, tag, bytes, ++l.serial});
    return block;
}

namespace {

void release(void* block, const PoolTag* expectedTag) {
    if (!check(block != nullptr, "free of a null pool block")) return;
    Ledger& l = ledger();
    {
        std::lock_guard guard(l.lock);
        const auto found = l.live.find(block);
        // A failed check returns without freeing, so a foreign or already freed pointer is never
        // passed to free.
        if (!check(found != l.live.end(), "free of a block that is not a live pool block")) return;
        if (expectedTag != nullptr &&
            !check(found->second.tag == *expectedTag, "free with a tag the block does not carry"))
            return;
        l.live.erase(found);
    }
    // Freed outside the lock, after the record is gone, so no other thread can find a record for
    // memory being freed.
    std::free(block);
}

} // namespace

void freePool(void* block) { release(block, nullptr); }

void freePoolWithTag(void* block, PoolTag tag) { release(block, &tag); }

std::size_t poolLiveBlocks() {
    std::lock_guard guard(ledger().lock);
    return ledger().live.size();
}

std::size_t poolLiveBlocks(PoolTag tag) { return poolLiveBlocksTagged(tag).size(); }

std::size_t poolLiveBytes(PoolTag tag) {
    std::size_t bytes = 0;
    for (const PoolBlock& block : poolLiveBlocksTagged(tag)) bytes += block.bytes;
    return bytes;
}

std::uint64_t poolAllocationSerial() {
    std::lock_guard guard(ledger().lock);
    return ledger().serial;
}

std::uint64_t poolRequestCount() { return threadRequests; }

std::vector<PoolBlock> poolBlocksSince(std::uint64_t serial) {
    std::lock_guard guard(ledger().lock);
    // The map orders the unordered ledger by serial, so blocks come back oldest first.
    std::map<std::uint64_t, PoolBlock> ordered;
    for (const auto& [address, block] : ledger().live)
        if (block.serial > serial) ordered.emplace(block.serial, block);
    std::vector<PoolBlock> blocks;
    for (const auto& [order, block] : ordered) blocks.push_back(block);
    return blocks;
}

std::vector<PoolBlock> poolLiveBlocksTagged(PoolTag tag) {
    std::vector<PoolBlock> blocks;
    // Goes through poolBlocksSince, which takes the lock itself, so this function must not hold
    // it.
    for (const PoolBlock& block : poolBlocksSince(0))
        if (block.tag == tag) blocks.push_back(block);
    return blocks;
}

std::optional<PoolBlock> poolFindBlock(const void* address) {
    std::lock_guard guard(ledger().lock);
    const auto found = ledger().live.find(address);
    if (found == ledger().live.end()) return std::nullopt;
    return found->second;
}

void failPoolRequest(std::uint64_t n) {
    Ledger& l = ledger();
    std::lock_guard guard(l.lock);
    l.failingThread = detail::currentThreadKey();
    l.failingSystemThread = 0;
    l.failCountdown = n;
    l.countedFaultRefused = 0;
    l.next = {};
}

void failPoolRequestOfSystemThread(std::uint64_t thread, std::uint64_t n) {
    Ledger& l = ledger();
    std::lock_guard guard(l.lock);
    l.failingThread = nullptr;
    l.failingSystemThread = thread;
    // Thread 0 names no system thread and arms nothing.
    l.failCountdown = thread != 0 ? n : 0;
    l.countedFaultRefused = 0;
    l.next = {};
}

void thenFailPoolRequest(std::uint64_t n) {
    Ledger& l = ledger();
    std::lock_guard guard(l.lock);
    // The follow-up is armed with countdown 0, and so does nothing, when no counted fault is
    // pending.
    l.next = {detail::currentThreadKey(), 0, l.failCountdown != 0 ? n : 0};
}

void thenFailPoolRequestOfSystemThread(std::uint64_t thread, std::uint64_t n) {
    Ledger& l = ledger();
    std::lock_guard guard(l.lock);
    l.next = {nullptr, thread, l.failCountdown != 0 && thread != 0 ? n : 0};
}

bool poolRequestFaultPending() {
    std::lock_guard guard(ledger().lock);
    return ledger().failCountdown != 0;
}

std::optional<PoolTag> poolRequestFaultRefusedTag() {
    std::lock_guard guard(ledger().lock);
    const PoolTag tag = ledger().countedFaultRefused;
    return tag != 0 ? std::optional<PoolTag>(tag) : std::nullopt;
}

void failPoolTag(PoolTag tag) {
    std::lock_guard guard(ledger().lock);
    ledger().failingTags.insert(tag);
}

void failPoolRequestsAtRandom(std::uint32_t seed, std::uint32_t oneIn) {
    Ledger& l = ledger();
    std::lock_guard guard(l.lock);
    l.random.seed(seed);
    l.randomOneIn = oneIn;
}

void clearPoolFaults() {
    Ledger& l = ledger();
    std::lock_guard guard(l.lock);
    // countedFaultRefused is left as it is, so the tag of the last refused request stays readable
    // after clearing.
    l.failCountdown = 0;
    l.next = {};
    l.randomOneIn = 0;
    l.failingTags.clear();
}

} // namespace kernel
