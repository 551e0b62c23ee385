// Writing a file whole without following or opening anything that stands
// where it goes. The text goes into a new file of a name of its own beside
// the target, "<target>.new-XXXXXX", created exclusively (so no link is
// followed and no FIFO or device opened; a name taken by anything is passed
// over for another), flushed to disk, then renamed over the target or given
// a name nothing holds yet, and the folder is flushed. Runs that share a
// folder never meet: each writes its own new file, and the last rename wins.
//
// A new file is locked while its writer has it open, so a new file no one
// holds is known to be left by a writer that died: creating a new file beside
// a target first removes those (regular files only, never a link or a FIFO).
// Every failure removes the new file, and so does the destructor when it was
// never renamed; each failure's reason names what failed and the system's
// reason. A failure leaves the target as it was: once the new file has taken
// its place nothing fails any more, and a folder that cannot be flushed
// then (one the writer may write and search but not read) is a warning.
#pragma once

#include "platform/io/contained_file.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace io {

class ReplacingFile {
public:
    // The characters put after "<target>.new-" for each new name tried;
    // random unless a test chooses them.
    using NameSuffixes = std::function<std::string()>;

    explicit ReplacingFile(std::filesystem::path target, NameSuffixes suffixes = {});
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the new file, empty; once only.
    bool create();

    // Writes bytes at the end of the new file.
    bool append(std::string_view bytes);

    // Flushes the new file to disk and renames it over the target. Refused,
    // the target left as it is, when the target is a directory, not a regular
    // file, or a link leading outside its folder (a link inside is replaced,
    // not followed). True once renamed, the folder flushed or not (warning).
    bool replaceTarget();

    // Flushes the new file to disk and gives it the first of name(1),
    // name(2), ... that nothing holds, replacing nothing; kept is the name it
    // got. True once renamed, the folder flushed or not (warning).
    bool keepUnderFreeName(const std::function<std::filesystem::path(int)>& name,
                           std::filesystem::path& kept);

    // What failed, with the system's reason.
    const std::string& reason() const { return reason_; }
    // After a success: empty, or why the folder could not be flushed (the
    // file is in its place, but a crash may still undo the rename).
    const std::string& warning() const { return warning_; }

    // Names tried before a writer gives up.
    static constexpr int maxNamesTried = 64;

private:
    bool fail(std::string reason); // removes the new file
    bool flushNewFile();

    const std::filesystem::path target_;
    NameSuffixes suffixes_;
    std::filesystem::path newFile_; // empty until created, and again once it took its place
    HostDescriptor descriptor_;     // holds the new file's lock while it is written
    std::string reason_;
    std::string warning_;
};

// Renames from to the first of name(1), name(2), ... that nothing holds,
// replacing nothing, and flushes the folder so that the rename lasts; kept
// is the name it got, and warning is empty, or why the folder could not be
// flushed (one that cannot be read cannot be opened to be flushed). False
// with reason when nothing was renamed.
bool renameToFreeName(const std::filesystem::path& from,
                      const std::function<std::filesystem::path(int)>& name,
                      std::filesystem::path& kept, std::string& reason, std::string& warning);

} // namespace io
