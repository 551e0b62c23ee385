// Every writer of the panel's data files killed at every moment its write
// changes the disk: a child process runs the write traced by the test, a
// filter hands the test each system call that may change a file or folder,
// and the child is killed (SIGKILL) before the n-th such call, for every n
// (a kill anywhere between two such calls finds the disk as the first left
// it; the run to its end is the last moment). After each kill every file is
// the old or the new one whole, a copy kept aside is whole, and after the
// next start's tidying of the data folders no scratch folder is left but an
// empty one its writer had not marked yet. The run to its end flushes what
// it wrote to disk before each rename, and the folder after it.

#include "panel/scratch_folder.h"
#include "panel/tests/data_files.h"
#include "panel/tests/debug_lines.h"

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace panel_test;
namespace fs = std::filesystem;

constexpr int kTracingRefused = 2;

// The system calls that change what a folder or a file holds; an open
// only when it may create, cut or write its file.
const long kChanges[] = {
    SYS_write,     SYS_pwrite64, SYS_writev,    SYS_pwritev,   SYS_mkdirat,   SYS_renameat,
    SYS_renameat2, SYS_unlinkat, SYS_linkat,    SYS_fsync,     SYS_fdatasync, SYS_ftruncate,
    SYS_fchmod,    SYS_fchmodat, SYS_fallocate, SYS_symlinkat,
#ifdef SYS_mkdir
    SYS_mkdir,     SYS_rename,   SYS_unlink,    SYS_rmdir,     SYS_link,      SYS_chmod,
    SYS_creat,     SYS_symlink,
#endif
};
const long kOpens[] = {
    SYS_openat,
#ifdef SYS_open
    SYS_open,
#endif
};

// A filter that hands each of those calls to the tracer before it runs.
bool handChangesToTracer() {
    constexpr unsigned kMayChange = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
    std::vector<sock_filter> f{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    // Each call is handed over with its number, which the tracer reads.
    for (const long call : kChanges) {
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(call), 0, 1));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE | unsigned(call)));
    }
    for (const long call : kOpens) {
        // The flags are the second argument of open, the third of openat.
        const unsigned flags = unsigned(offsetof(seccomp_data, args)) +
                               (call == SYS_openat ? 2 : 1) * unsigned(sizeof(std::uint64_t));
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(call), 0, 4));
        f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags));
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kMayChange, 0, 1));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE | unsigned(call)));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog program{static_cast<unsigned short>(f.size()), f.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

struct TracedRun {
    bool traced = false;
    int changes = 0;         // calls that change the disk the run came to
    std::vector<long> calls; // their numbers, in order
};

// Renames of contents written since the last flush to disk, or not followed
// by the flush of their folder: a power cut could leave the name on a file
// whose contents never reached the disk.
int unflushedRenames(const std::vector<long>& calls) {
    const auto is = [&calls](std::size_t i, std::initializer_list<long> these) {
        return i < calls.size() && std::find(these.begin(), these.end(), calls[i]) != these.end();
    };
    bool written = false;
    int unflushed = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (is(i, {SYS_write, SYS_pwrite64, SYS_writev, SYS_pwritev}))
            written = true;
        else if (is(i, {SYS_fsync, SYS_fdatasync}))
            written = false;
        else if (is(i, {SYS_renameat, SYS_renameat2}))
            unflushed += written || !is(i + 1, {SYS_fsync, SYS_fdatasync});
    }
    return unflushed;
}

// Runs `write` in a child stopped before it starts, to its end or, when
// `killAt` is given, to the killAt-th call that would change the disk,
// where it is killed before the call runs: the disk as the calls before it
// left it.
TracedRun traceWrite(const std::function<bool()>& write, std::optional<int> killAt) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kTracingRefused);
        ::raise(SIGSTOP);
        if (!handChangesToTracer()) ::_exit(kTracingRefused);
        ::_exit(write() ? 0 : 1);
    }
    TracedRun run;
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return run;
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL);
    int signal = 0;
    for (;;) {
        ::ptrace(PTRACE_CONT, child, nullptr, signal);
        signal = 0;
        if (::waitpid(child, &status, 0) != child) return run;
        if (WIFEXITED(status)) {
            run.traced = WEXITSTATUS(status) != kTracingRefused;
            return run;
        }
        if (!WIFSTOPPED(status)) return run;
        if (status >> 8 != (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
            signal = WSTOPSIG(status); // the child's own, passed on
            continue;
        }
        run.traced = true;
        unsigned long call = 0;
        ::ptrace(PTRACE_GETEVENTMSG, child, nullptr, &call);
        run.calls.push_back(long(call));
        if (++run.changes == killAt) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return run;
        }
    }
}

struct Round {
    std::string name;
    std::function<void(const fs::path& data)> make;
    std::function<bool(const QString& dir)> write;
};

// Every writer on a clean and a damaged file, the start's loading of a
// damaged profile and a reset of the preferences.
std::vector<Round> rounds() {
    std::vector<Round> out;
    for (const Writer& w : kWriters)
        for (const Damage* d : {static_cast<const Damage*>(nullptr), &kDamages[0]})
            out.push_back({std::string(w.name) + (d ? " (damaged)" : " (clean)"),
                           [&w, d](const fs::path& data) { placeFiles(data, w, d); },
                           [&w](const QString& dir) { return w.open(dir, false)(); }});
    out.push_back({"profiles loaded at the start (damaged, 2 MiB)",
                   [](const fs::path& data) {
                       placeFiles(data, kWriters[0], nullptr);
                       std::ofstream(data / kWriters[0].file, std::ios::binary | std::ios::app)
                           << std::string(2 << 20, '\x7f') << "\n";
                   },
                   [](const QString& dir) {
                       ProfileStore(dir + "/profile.ini").load();
                       return true;
                   }});
    out.push_back({"preferences reset to the factory copy (damaged)",
                   [](const fs::path& data) {
                       restore(data, {{"config.ini", "[common]\ntotal=three\n"},
                                      {"configD.ini", "[common]\n0=0\n1=31000\n2=1\n"
                                                      "language=English\ntotal=3\n"}});
                   },
                   [](const QString& dir) {
                       AppConfig(dir).reset();
                       return true;
                   }});
    return out;
}

TEST(PanelWriteKills, EveryFileIsOldOrNewWholeAndTheNextStartLeavesNothingBehind) {
    // In memory where the system has a shared memory folder: a kill is no
    // power cut, and the rounds' many flushes cost nothing there.
    const testkit::TempFolder folder(::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                                     : fs::temp_directory_path());
    const fs::path data = folder.path() / "data";
    const QString dir = QString::fromStdString(data.string());
    const DebugLines quiet; // the writers' warnings, in every child
    for (const Round& round : rounds()) {
        SCOPED_TRACE(round.name);
        round.make(data);
        const Files before = filesIn(data);
        const auto write = [&] { return round.write(dir); };
        const TracedRun whole = traceWrite(write, std::nullopt);
        if (!whole.traced) GTEST_SKIP() << "the system refuses to trace a child process";
        const Files after = filesIn(data);
        EXPECT_NE(after, before) << "the write changed nothing";
        EXPECT_EQ(unflushedRenames(whole.calls), 0)
            << "new contents renamed into place before they reached the disk";
        int fresh = 0, kept = 0, strays = 0, unmarked = 0;
        for (int moment = 1; moment <= whole.changes; ++moment) {
            restore(data, before);
            traceWrite(write, moment);
            const Files now = filesIn(data);
            EXPECT_EQ(faultsAfter(before, now, &after), "") << "killed at change " << moment;
            // The round's figures: kills that left the new file, a copy kept
            // aside, a scratch folder.
            const auto any = [&](const auto& is) {
                return int(std::any_of(now.begin(), now.end(), is));
            };
            fresh += any([&](const auto& e) {
                return before.count(e.first) && before.at(e.first) != e.second;
            });
            kept += any(
                [&](const auto& e) { return !before.count(e.first) && !inScratchFolder(e.first); });
            strays += any([](const auto& e) { return inScratchFolder(e.first); });
            // The next start.
            panel::removeStaleScratchFolders(dir);
            panel::removeStaleScratchFolders(dir + "/macro");
            // A write killed between making its folder and marking it
            // leaves it empty and unmarked: left, as a user's would be.
            for (const auto& [name, bytes] : filesIn(data)) {
                const bool emptyFolder =
                    bytes == "(folder)" && std::filesystem::is_empty(data / name);
                EXPECT_TRUE(!inScratchFolder(name) || emptyFolder)
                    << name << " outlived the next start";
                unmarked += inScratchFolder(name) && emptyFolder;
            }
        }
        // Killed before the new file took the old one's place, and after.
        EXPECT_GT(whole.changes - fresh, 0);
        EXPECT_GT(fresh, 0);
        RecordProperty(round.name, QString("%1 kills: %2 left the old files, %3 the new ones, %4 a "
                                           "whole copy kept aside, %5 a scratch folder until the "
                                           "next start, %6 an empty unmarked one after it")
                                       .arg(whole.changes)
                                       .arg(whole.changes - fresh)
                                       .arg(fresh)
                                       .arg(kept)
                                       .arg(strays)
                                       .arg(unmarked)
                                       .toStdString());
    }
}

} // namespace
