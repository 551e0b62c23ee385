/*
 * Checks the simulated kernel's interrupt levels and spin locks. Each thread keeps its own level
 * and starts at passive. Raising to a lower level, re-entering a held lock, releasing a lock this
 * thread does not hold, and waiting at dispatch level are each reported as a kernel check;
 * ExpectKernelChecks counts these while it is in scope, and the test goes on. Acquiring a lock
 * raises to dispatch and hands back the caller's level, which release needs in order to restore
 * it. The plain and the in-stack queued forms guard the same lock and exclude each other.
 */
#include "platform/kernel/event.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/mutex.h"
#include "platform/kernel/spin_lock.h"
#include "platform/testing/kernel_checks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace kernel;
using kernel::testing::ExpectKernelChecks;

TEST(Irql, EachThreadStartsAtPassiveLevelOnItsOwn) {
    const Irql previous = raiseIrql(Irql::Dispatch);
    EXPECT_EQ(previous, Irql::Passive);
    Irql seenElsewhere = Irql::Dispatch;
    // The level belongs to each thread: a new thread reads passive even while this one sits at
    // dispatch.
    std::thread([&] { seenElsewhere = currentIrql(); }).join();
    EXPECT_EQ(seenElsewhere, Irql::Passive);
    // Lowering takes the level that raiseIrql returned, so the pair must be matched with that
    // value.
    lowerIrql(previous);
    EXPECT_EQ(currentIrql(), Irql::Passive);
}

TEST(Irql, RaisingToALowerLevelIsCaught) {
    IrqlScope atDispatch(Irql::Dispatch);
    ExpectKernelChecks expect;
    // The check fires and the raise is not carried out, so the level is still dispatch afterwards.
    raiseIrql(Irql::Passive);
    EXPECT_EQ(expect.count(), 1u);
    EXPECT_EQ(currentIrql(), Irql::Dispatch);
}

TEST(SpinLock, RaisesToDispatchLevelAndRestoresTheCallersLevel) {
    SpinLock lock;
    // acquire returns the level to restore, and release(previous) brings it back; passing any
    // other value would leave the thread at the wrong level.
    const Irql previous = lock.acquire();
    EXPECT_EQ(previous, Irql::Passive);
    EXPECT_EQ(currentIrql(), Irql::Dispatch);
    EXPECT_TRUE(lock.heldByCurrentThread());
    EXPECT_EQ(spinLocksHeld(), 1);
    lock.release(previous);
    EXPECT_EQ(currentIrql(), Irql::Passive);
    EXPECT_EQ(spinLocksHeld(), 0);

    // From a deferred procedure call the level stays where it is.
    IrqlScope atDispatch(Irql::Dispatch);
    // The AtDispatchLevel forms neither raise nor lower, so the caller must already be at
    // dispatch, as a deferred call is.
    lock.acquireAtDispatchLevel();
    lock.releaseFromDispatchLevel();
    EXPECT_EQ(currentIrql(), Irql::Dispatch);
}

TEST(SpinLock, ReentryByItsOwnerIsCaughtNotDeadlocked) {
    SpinLock lock;
    const Irql previous = lock.acquire();
    {
        ExpectKernelChecks expect;
        // The owner's second acquire is reported with a message naming re-entry and returns
        // instead of spinning on itself. The single release after it still leaves the lock free.
        lock.acquire();
        EXPECT_EQ(expect.count(), 1u);
        EXPECT_NE(expect.messages()[0].find("re-entered"), std::string::npos);
    }
    lock.release(previous);
    EXPECT_FALSE(lock.heldByCurrentThread());
}

TEST(SpinLock, ReleaseByAThreadThatDoesNotHoldItIsCaught) {
    SpinLock lock;
    const Irql previous = lock.acquire();
    ExpectKernelChecks expect;
    // The other thread raises to dispatch first, as releaseFromDispatchLevel expects, so the only
    // fault is ownership. One check results, and the lock stays with this thread.
    std::thread([&] {
        IrqlScope atDispatch(Irql::Dispatch);
        lock.releaseFromDispatchLevel();
    }).join();
    EXPECT_EQ(expect.count(), 1u);
    EXPECT_TRUE(lock.heldByCurrentThread());
    lock.release(previous);
}

TEST(SpinLock, InStackQueuedAcquisitionCarriesTheLevel) {
    SpinLock lock;
    QueuedSpinLockHandle handle;
    // The handle keeps the level it raised from, so release takes no argument and returns to
    // passive.
    handle.acquire(lock);
    EXPECT_EQ(currentIrql(), Irql::Dispatch);
    EXPECT_TRUE(lock.heldByCurrentThread());
    handle.release();
    EXPECT_EQ(currentIrql(), Irql::Passive);
    EXPECT_FALSE(lock.heldByCurrentThread());
}

// The holder stays inside until the other thread has either got in (the
// lock failed) or is known to be spinning for it; only then does it let go,
// and the other gets in after. Both outcomes are certain, whatever the timing.
TEST(SpinLock, ExcludesOtherThreads) {
    struct Form {
        const char* name;
        void (*enter)(SpinLock& lock, std::atomic<bool>& inside);
    };
    const Form forms[] = {
        {"plain",
         [](SpinLock& lock, std::atomic<bool>& inside) {
             SpinLockGuard guard(lock);
             inside = true;
         }},
        {"queued",
         [](SpinLock& lock, std::atomic<bool>& inside) {
             QueuedSpinLockHandle handle;
             handle.acquire(lock);
             inside = true;
             handle.release();
         }},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        SpinLock lock;
        std::atomic<bool> inside{false};
        const Irql previous = lock.acquire();
        std::thread other([&] { form.enter(lock, inside); });
        while (!inside && lock.waitingThreads() == 0) std::this_thread::yield();
        EXPECT_FALSE(inside) << "got in while the lock was held";
        EXPECT_EQ(lock.waitingThreads(), 1);
        // Releasing lets the spinning thread in; after the join, inside is set and no waiter
        // remains.
        lock.release(previous);
        other.join();
        EXPECT_TRUE(inside);
        EXPECT_EQ(lock.waitingThreads(), 0);
    }
}

// Many threads through both forms, every increment kept.
TEST(SpinLock, KeepsEveryIncrementOfManyThreads) {
    SpinLock lock;
    long counter = 0; // guarded by the lock only
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // The parity of i + t alternates the form on each iteration and staggers the two
                // forms across threads, so both contend for the same lock.
                if ((i + t) % 2 == 0) {
                    SpinLockGuard guard(lock);
                    ++counter;
                } else {
                    QueuedSpinLockHandle handle;
                    handle.acquire(lock);
                    ++counter;
                    handle.release();
                }
            }
        });
    for (std::thread& thread : threads) thread.join();
    // 4 threads times 2000 increments; any update lost to a lapse in exclusion would leave the
    // count below 8000.
    EXPECT_EQ(counter, 8000);
}

TEST(WaitAtDispatchLevel, IsCaughtAndOnlyLooks) {
    Event event(EventType::Notification, false);
    Mutex mutex;
    SpinLock lock;
    // Holding the spin lock keeps this thread at dispatch for every wait below.
    const Irql previous = lock.acquire();
    {
        ExpectKernelChecks expect;
        // The 10 ms wait is reported, yet it still times out because the event is never signalled.
        EXPECT_EQ(waitForSingleObject(event, Duration(std::chrono::milliseconds(10))),
                  STATUS_TIMEOUT);
        // The infinite wait is reported and then only tests the mutex; it is free, so it is taken
        // here and released at the end.
        EXPECT_EQ(mutex.acquire(),
                  STATUS_SUCCESS); // infinite: caught, then it only looks (the mutex is free)
        EXPECT_EQ(expect.count(), 2u);
        // A zero time-out never waits and is allowed here.
        EXPECT_EQ(waitForSingleObject(event, Duration::zero()), STATUS_TIMEOUT);
        // The zero time-out wait added no check, so the count is still two.
        EXPECT_EQ(expect.count(), 2u);
    }
    lock.release(previous);
    mutex.release();
}

} // namespace
