// Every writer of the panel's data files killed at every moment its write
// changes the disk: a child process runs the write under the tracer, which
// a filter hands each system call that may change a file or folder, and
// which kills the child (SIGKILL) before the n-th such call, for every n (a
// kill anywhere between two such calls finds the disk as the first left
// it; the run to its end is the last moment). After each kill every file
// is the old or the new one whole, a copy kept aside is whole, and after
// the next start (its tidying of the data folders) no scratch folder is
// left.
//
// Prints one line for each round and one "FAIL" line for each fault; exits
// with 0 when there was none, 1 when there was, 2 when this system refuses
// the tracing. Argument: a folder to work in.

#include "panel/app_config.h"
#include "panel/scratch_folder.h"
#include "panel/tests/data_file_writers.h"

#include <QtGlobal>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <cstddef>
#include <cstdint>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace panel;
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
std::vector<sock_filter> changesToTracer() {
    constexpr unsigned kMayChange = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
    std::vector<sock_filter> f;
    const auto loadNumber = [&] {
        f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    };
    loadNumber();
    for (const long call : kChanges) {
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(call), 0, 1));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
    }
    for (const long call : kOpens) {
        // The flags are the second argument of open, the third of openat.
        const unsigned flags = unsigned(offsetof(seccomp_data, args)) +
                               (call == SYS_openat ? 2 : 1) * unsigned(sizeof(std::uint64_t));
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(call), 0, 4));
        f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags));
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kMayChange, 0, 1));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return f;
}

bool handChangesToTracer() {
    std::vector<sock_filter> filter = changesToTracer();
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

struct Run {
    bool traced = false;
    int changes = 0; // calls that change the disk the run came to
};

// Runs `write` in a child stopped before it starts, to its end or, when
// `killAt` is given, to the killAt-th call that would change the disk,
// where it is killed before the call runs: the disk as the calls before it
// left it.
Run traceWrite(const std::function<bool()>& write, std::optional<int> killAt) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kTracingRefused);
        ::raise(SIGSTOP);
        if (!handChangesToTracer()) ::_exit(kTracingRefused);
        ::_exit(write() ? 0 : 1);
    }
    Run run;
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
        if (killAt && ++run.changes == *killAt) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return run;
        }
        if (!killAt) ++run.changes;
    }
}

using Files = std::map<std::string, std::string>; // name in the data folder: bytes

Files filesIn(const fs::path& data) {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
        const std::string name = fs::relative(entry.path(), data).string();
        files[name] = entry.is_regular_file()
                          ? bytesOf(QString::fromStdString(entry.path().string()))
                          : std::string("(folder)");
    }
    return files;
}

void restore(const fs::path& data, const Files& files) {
    fs::remove_all(data);
    for (const auto& [name, bytes] : files) {
        if (bytes == "(folder)") {
            fs::create_directories(data / name);
            continue;
        }
        fs::create_directories((data / name).parent_path());
        std::ofstream(data / name, std::ios::binary) << bytes;
    }
}

bool inScratchFolder(const std::string& name) { return name.find(".new-") != std::string::npos; }

struct Round {
    std::string name;
    std::function<void(const fs::path& data)> make;
    std::function<bool(const QString& dir)> write;
};

struct Tally {
    int kills = 0, old = 0, fresh = 0, kept = 0, strays = 0;
    bool failed = false;
};

void fail(Tally& tally, const std::string& round, int kill, const std::string& what) {
    std::printf("FAIL %s at kill %d: %s\n", round.c_str(), kill, what.c_str());
    tally.failed = true;
}

// After a kill: every file of the folder the old or the new one, whole; a
// copy kept aside whole; anything else a scratch folder, gone after the
// next start.
void check(const Round& round, int kill, const fs::path& data, const Files& before,
           const Files& after, Tally& tally) {
    const Files now = filesIn(data);
    bool changed = false;
    for (const auto& [name, bytes] : before) {
        const auto at = now.find(name);
        const auto fresh = after.find(name);
        if (at == now.end())
            fail(tally, round.name, kill, name + " is gone");
        else if (at->second != bytes && (fresh == after.end() || at->second != fresh->second))
            fail(tally, round.name, kill, name + " is neither the old file nor the new one");
        else
            changed = changed || at->second != bytes;
    }
    bool kept = false, stray = false;
    for (const auto& [name, bytes] : now) {
        if (before.count(name)) continue;
        const std::string::size_type aside = name.rfind(".damaged");
        if (aside != std::string::npos && !inScratchFolder(name)) {
            kept = true;
            const auto original = before.find(name.substr(0, aside));
            if (original == before.end() || original->second != bytes)
                fail(tally, round.name, kill, name + " is not a whole copy of what was kept");
        } else if (inScratchFolder(name)) {
            stray = true;
        } else {
            fail(tally, round.name, kill, name + " was left beside the files");
        }
    }
    ++tally.kills;
    ++(changed ? tally.fresh : tally.old);
    tally.kept += kept ? 1 : 0;
    tally.strays += stray ? 1 : 0;
    // The next start.
    removeStaleScratchFolders(QString::fromStdString(data.string()));
    removeStaleScratchFolders(QString::fromStdString((data / "macro").string()));
    for (const auto& [name, bytes] : filesIn(data))
        if (inScratchFolder(name)) fail(tally, round.name, kill, name + " outlived the next start");
}

// Returns false when the tracing is refused.
bool runRound(const Round& round, const fs::path& folder, Tally& tally) {
    const fs::path data = folder / "data";
    fs::create_directories(data);
    round.make(data);
    const Files before = filesIn(data);
    const QString dir = QString::fromStdString(data.string());
    const auto write = [&] { return round.write(dir); };
    const Run whole = traceWrite(write, std::nullopt);
    if (!whole.traced) return false;
    const Files after = filesIn(data);
    if (after == before) fail(tally, round.name, 0, "the write changed nothing");
    for (int moment = 1; moment <= whole.changes; ++moment) {
        restore(data, before);
        traceWrite(write, moment);
        check(round, moment, data, before, after, tally);
    }
    return true;
}

std::vector<Round> rounds() {
    std::vector<Round> out;
    for (const Writer& w : kWriters) {
        for (const bool damaged : {false, true}) {
            const Writer* writer = &w;
            out.push_back(
                {std::string(w.name) + (damaged ? " (damaged)" : " (clean)"),
                 [writer, damaged](const fs::path& data) {
                     restore(data, madeFiles(*writer));
                     if (!damaged) return;
                     const std::string clean = madeFiles(*writer).at(writer->file);
                     std::ofstream(data / writer->file, std::ios::binary | std::ios::trunc)
                         << *kDamages[0].apply(*writer, clean);
                 },
                 [writer](const QString& dir) { return writer->open(dir, false)(); }});
        }
    }
    out.push_back({"profiles loaded at the start (damaged, 2 MiB)",
                   [](const fs::path& data) {
                       const Writer& profiles = kWriters[0];
                       restore(data, madeFiles(profiles));
                       std::ofstream(data / profiles.file, std::ios::binary | std::ios::app)
                           << std::string(2 << 20, '\x7f') << "\n";
                   },
                   [](const QString& dir) {
                       ProfileStore store(dir + "/profile.ini");
                       store.load();
                       return true;
                   }});
    out.push_back({"preferences reset to the factory copy (damaged)",
                   [](const fs::path& data) {
                       std::ofstream(data / "config.ini") << "[common]\ntotal=three\n";
                       std::ofstream(data / "configD.ini")
                           << "[common]\n0=0\n1=31000\n2=1\nlanguage=English\ntotal=3\n";
                   },
                   [](const QString& dir) {
                       AppConfig(dir).reset();
                       return true;
                   }});
    return out;
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder to work in>\n", argv[0]);
        return 64;
    }
    qInstallMessageHandler(quiet);
    bool failed = false;
    int n = 0;
    for (const Round& round : rounds()) {
        Tally tally;
        if (!runRound(round, fs::path(argv[1]) / std::to_string(n++), tally)) {
            std::printf("the system refuses to trace a child process\n");
            return kTracingRefused;
        }
        std::printf("%s: %d kills: %d left the old files, %d the new ones, %d a whole copy kept "
                    "aside, %d a scratch folder until the next start, none after it\n",
                    round.name.c_str(), tally.kills, tally.old, tally.fresh, tally.kept,
                    tally.strays);
        std::fflush(stdout);
        failed = failed || tally.failed;
    }
    return failed ? 1 : 0;
}
