/*
 * Keeps the registry in a file. load reads it, save writes it through a ReplacingFile, and a flush
 * handler installed in the constructor calls save. A missing file loads as success with nothing
 * loaded. A file that cannot be read for a host error fails without blocking saves. Any other
 * unreadable file, such as a directory, a special file or one leading outside its folder, is
 * refused and marked never to be written over. A damaged file is renamed aside, and one with lines
 * the registry refuses is loaded in part with a copy kept aside. refusedFileInPlace_, guarded by
 * saving_, makes every later save fail.
 */
#include "platform/io/registry_file.h"

#include "platform/io/contained_file.h"
#include "platform/io/registry.h"
#include "platform/io/registry_text.h"
#include "platform/io/replacing_file.h"
#include "platform/kernel/debug_print.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace io {
namespace {

// Stripped before parsing; a file without it is taken as cut short.
constexpr std::string_view endLine = "end\n";
// Lines left out named in debug prints, one each; the load's message names all.
constexpr std::size_t linesLeftOutPrinted = 20;

// Reads a whole file, which must be a regular file in its own folder once
// links are resolved; false with reason set when it cannot or must not.
bool readWholeFile(const std::filesystem::path& path, std::string& text, bool& tooLarge,
                   ContainedFile& opened) {
    // The folder is the file's own parent, so a link leading to any other folder is refused.
    opened = openContainedFile(path.parent_path(), path);
    if (opened.outcome != ContainedOutcome::Opened) return false;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(opened.descriptor.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            opened.outcome = ContainedOutcome::Failed;
            opened.reason = std::strerror(errno);
            return false;
        }
        if (got == 0) return true;
        // Reading stops before the chunk that would pass maxFileBytes. It returns true with
        // tooLarge set, so load treats the file as damaged rather than unreadable.
        if (text.size() + static_cast<std::size_t>(got) > RegistryFile::maxFileBytes) {
            tooLarge = true;
            return true;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

// "<name>.damaged", then "<name>.damaged-2", ...
std::function<std::filesystem::path(int)> asideNames(const std::filesystem::path& path) {
    // For path registry.txt, n = 1 gives registry.txt.damaged and n = 3 gives
    // registry.txt.damaged-3.
    return [path](int n) {
        std::filesystem::path aside = path;
        aside += n == 1 ? std::string(".damaged") : ".damaged-" + std::to_string(n);
        return aside;
    };
}

// What was done, then its warning when there is one.
std::string withWarning(std::string done, const std::string& warning) {
    // For example, done "kept" with warning "w" gives "kept (warning: w)"; an empty warning leaves
    // done alone.
    return warning.empty() ? done : done + " (warning: " + warning + ")";
}

} // namespace

// The handler captures this; the destructor removes it so it cannot run on a destroyed object.
RegistryFile::RegistryFile(std::filesystem::path path, ReplacingFile::NameSuffixes suffixes)
    : path_(std::move(path)), suffixes_(std::move(suffixes)) {
    setRegistryFlushHandler([this] {
        std::string message;
        const kernel::NTSTATUS status = save(message);
        if (!kernel::succeeded(status))
            kernel::debugPrint("Registry flush failed: %s\n", message.c_str());
        return status;
    });
}

RegistryFile::~RegistryFile() { setRegistryFlushHandler(nullptr); }

// On a plain host error the file is not marked, so a later save may still write it.
kernel::NTSTATUS RegistryFile::load(std::string& message) {
    message.clear();
    std::string text;
    bool tooLarge = false;
    ContainedFile opened;
    if (!readWholeFile(path_, text, tooLarge, opened)) {
        if (opened.outcome == ContainedOutcome::Missing) return kernel::STATUS_SUCCESS;
        message = "cannot read " + path_.string() + ": " + opened.reason;
        if (opened.outcome != ContainedOutcome::Failed) {
            // Not a registry file of its own: never written over.
            std::lock_guard guard(saving_);
            refusedFileInPlace_ = "it is " + opened.reason;
            message += "; nothing was loaded, and it will not be written over";
        }
        kernel::debugPrint("Registry file refused: %s\n", message.c_str());
        return kernel::STATUS_REGISTRY_IO_FAILED;
    }
    if (tooLarge) return keepDamagedFileAside("larger than a registry file may be", message);
    if (!text.ends_with(endLine))
        return keepDamagedFileAside("it does not end with its end line (cut short?)", message);
    std::string fault;
    std::vector<std::string> refused;
    // Only the text before the end line is parsed.
    const std::string_view registryText(text.data(), text.size() - endLine.size());
    if (!kernel::succeeded(loadRegistry(registryText, &fault, &refused)))
        return keepDamagedFileAside(fault, message);
    if (!refused.empty()) keepCopyOfFileWithLinesLeftOut(text, refused, message);
    return kernel::STATUS_SUCCESS;
}

// A copy is written rather than the file renamed, so the loaded part stays in place for saves. If
// the copy fails, saves are blocked so the only record of the refused lines is not overwritten.
void RegistryFile::keepCopyOfFileWithLinesLeftOut(const std::string& text,
                                                  const std::vector<std::string>& refused,
                                                  std::string& message) {
    std::lock_guard guard(saving_);
    ReplacingFile copy(path_, suffixes_);
    std::filesystem::path aside;
    std::string outcome = "the rest was loaded";
    if (copy.create() && copy.append(text) && copy.keepUnderFreeName(asideNames(path_), aside)) {
        outcome +=
            withWarning(", and the file as it was is kept as " + aside.string(), copy.warning());
    } else {
        outcome += ", but the file as it was could not be kept aside (" + copy.reason() +
                   "), so it will not be written over";
        refusedFileInPlace_ = "the registry file " + path_.string() +
                              ", which holds what the registry cannot, could not be kept aside";
    }
    message = "registry file " + path_.string() + " holds what the registry cannot (";
    // Refused lines "a" and "b" join as "(a; b)".
    for (const std::string& line : refused)
        message += (&line == &refused.front() ? "" : "; ") + line;
    message += "); " + outcome;

    // One print a line, each within a print's length; the message names them all.
    const char* const head = "Registry file partly loaded: %s %s\n";
    // With 25 refused lines, 20 are named one per print, then "and 5 more lines left out", then
    // the outcome.
    const std::size_t named = std::min(refused.size(), linesLeftOutPrinted);
    for (std::size_t i = 0; i < named; ++i)
        kernel::debugPrint(head, path_.c_str(), refused[i].c_str());
    if (named < refused.size())
        kernel::debugPrint(
            head, path_.c_str(),
            ("and " + std::to_string(refused.size() - named) + " more lines left out").c_str());
    kernel::debugPrint("Registry file partly loaded: %s: %s\n", path_.c_str(), outcome.c_str());
}

// The file itself is renamed, freeing its path for a save. If the rename fails, saves are blocked
// instead.
kernel::NTSTATUS RegistryFile::keepDamagedFileAside(const std::string& fault,
                                                    std::string& message) {
    std::lock_guard guard(saving_);
    message = "registry file " + path_.string() + " is damaged (" + fault + "); nothing was loaded";
    std::filesystem::path aside;
    std::string reason, warning;
    if (!renameToFreeName(path_, asideNames(path_), aside, reason, warning)) {
        refusedFileInPlace_ =
            "the damaged registry file " + path_.string() + " could not be kept aside";
        message +=
            ", and it could not be kept aside (" + reason + "), so it will not be written over";
    } else {
        message += withWarning("; it is kept as " + aside.string(), warning);
    }
    // Corrupt even when the file was kept aside, since nothing was loaded.
    return kernel::STATUS_FILE_CORRUPT_ERROR;
}

kernel::NTSTATUS RegistryFile::save(std::string& message) {
    message.clear();
    // The lock is taken before the check, so a load marking the file cannot interleave with a
    // save.
    std::lock_guard guard(saving_);
    if (!refusedFileInPlace_.empty()) {
        message = "not written: " + refusedFileInPlace_;
        return kernel::STATUS_REGISTRY_IO_FAILED;
    }
    // The same end line load requires, so a saved file loads back.
    const std::string text = dumpRegistry(u"\\Registry", KeyLines::Needed) + std::string(endLine);
    ReplacingFile file(path_, suffixes_);
    if (!file.create() || !file.append(text) || !file.replaceTarget()) {
        message = file.reason();
        return kernel::STATUS_REGISTRY_IO_FAILED;
    }
    // A save with a warning still succeeds, but leaves the warning in message.
    if (!file.warning().empty()) {
        message = "saved " + path_.string() + ", with a warning: " + file.warning();
        kernel::debugPrint("Registry saved with a warning: %s\n", message.c_str());
    }
    return kernel::STATUS_SUCCESS;
}

} // namespace io
