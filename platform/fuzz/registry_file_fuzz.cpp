/*
 * Fuzzes RegistryFile by writing the input as a registry file in a cleared scratch folder, loading
 * it and checking what the load promises. A refused file must leave only the root key and be
 * renamed aside byte for byte, with a message. A loaded file must have an aside copy exactly when
 * lines were left out, with matching debug prints. A save must then write the dump plus its end
 * line and leave no extra file. Last, the dump must load back with nothing refused and dump to the
 * same text.
 */
#include "platform/fuzz/registry_file_fuzz.h"

#include "platform/fuzz/fuzz_folder.h"
#include "platform/fuzz/fuzz_require.h"
#include "platform/io/registry.h"
#include "platform/io/registry_file.h"
#include "platform/io/registry_text.h"
#include "platform/kernel/debug_print.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

int fuzzRegistryFile(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path file = fuzz::scratchFolder() / "registry.txt";
    // The first name the file would be put aside under in an empty folder.
    const std::filesystem::path aside = file.string() + ".damaged";
    // Clearing first keeps that name free and makes the directory count below exact.
    fuzz::clearScratchFolder();
    fuzz::writeFile(file, bytes);
    // Only this load's debug prints are then in the log.
    kernel::clearDebugLog();

    // The needed key lines alone tell two registries apart, and they grow
    // with the registry, so every check here costs what the input does.
    std::string dump;
    {
        io::Registry registry;
        io::RegistryFile keeper(file);
        std::string message;
        const kernel::NTSTATUS status = keeper.load(message);
        dump = io::dumpRegistry(u"\\Registry", io::KeyLines::Needed);
        if (status == kernel::STATUS_FILE_CORRUPT_ERROR) {
            // A dump with only the root line means no key was loaded.
            fuzzRequire(dump == "\\Registry\n", "a refused file loaded keys");
            fuzzRequire(fuzz::readFile(aside) == bytes,
                        "a refused file was not kept aside as it was");
            fuzzRequire(!message.empty(), "a refused file without a message");
        } else {
            fuzzRequire(status == kernel::STATUS_SUCCESS, "a file neither loaded nor refused");
            // Lines left out: the message says so and the file is kept as it was.
            fuzzRequire(std::filesystem::exists(aside) == !message.empty(),
                        "a file kept aside without a message, or a message without one");
            fuzzRequire(message.empty() || fuzz::readFile(aside) == bytes,
                        "a file with lines left out was not kept aside as it was");
            fuzzRequire(message.empty() || message.find("line ") != std::string::npos,
                        "lines left out without their numbers");
            const std::vector<std::string> printed = kernel::debugLog();
            const std::string head = "Registry file partly loaded: " + file.string();
            // At most 22 prints: 20 naming lines left out, one for any further lines, and one
            // saying what became of the file.
            fuzzRequire(printed.size() <= 22 && printed.empty() == message.empty() &&
                            std::all_of(printed.begin(), printed.end(),
                                        [&](const std::string& p) { return p.starts_with(head); }),
                        "lines left out without a debug print, or a print without them");
            fuzzRequire(printed.empty() ||
                            printed.back().starts_with(head + ": the rest was loaded"),
                        "lines left out without a print that says what became of the file");
            const bool keptAside = !message.empty();
            // A kept copy leaves the file free to be written over, so the save must succeed.
            fuzzRequire(keeper.save(message) == kernel::STATUS_SUCCESS, "a save failed");
            fuzzRequire(fuzz::readFile(file) == dump + "end\n", "a save wrote another text");
            // Only the file and its copy aside: no new file of a save is left.
            const auto entries =
                std::distance(std::filesystem::directory_iterator(file.parent_path()),
                              std::filesystem::directory_iterator());
            // The registry file, plus its copy when one was kept aside.
            fuzzRequire(entries == (keptAside ? 2 : 1), "a save left a file beside its own");
        }
    }
    // A second registry, created after the first went out of scope, receives the dump. It must
    // refuse nothing and dump to the same text, so a dump round-trips.
    io::Registry again;
    std::vector<std::string> refused;
    fuzzRequire(io::loadRegistry(dump, nullptr, &refused) == kernel::STATUS_SUCCESS,
                "a dump does not load");
    fuzzRequire(refused.empty(), "a dump holds what the registry cannot");
    fuzzRequire(io::dumpRegistry(u"\\Registry", io::KeyLines::Needed) == dump,
                "a dump loads to another registry");
    return 0;
}
