// Work run as a user whom a file's permission bits bind. Root passes them by
// (a folder it may not read, it reads all the same), and tests run as root
// on the build machines, so the work runs in a forked child that has dropped
// to "nobody" first; a test run as anyone else runs it as that user. The
// child hands back the text the work returns, which the test then checks.
#pragma once

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace testkit {

class UnprivilegedUser {
public:
    // The user to run as, or nothing with whyNot set (root, and no user
    // "nobody" on the machine).
    static std::optional<UnprivilegedUser> find(std::string& whyNot) {
        if (::geteuid() != 0) return UnprivilegedUser{::geteuid(), ::getegid()};
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody != nullptr && nobody->pw_uid != 0)
            return UnprivilegedUser{nobody->pw_uid, nobody->pw_gid};
        whyNot = "running as root, and there is no unprivileged user \"nobody\" to drop to";
        return std::nullopt;
    }

    // Makes the user the owner of path; false when that cannot be done.
    bool own(const std::filesystem::path& path) const {
        return ::geteuid() == uid_ || ::chown(path.c_str(), uid_, gid_) == 0;
    }

    // Runs work in a forked child as the user and returns the text it
    // returned; nothing, with whyNot set, when the child could not drop to
    // the user or did not end normally.
    std::optional<std::string> run(const std::function<std::string()>& work,
                                   std::string& whyNot) const {
        int ends[2] = {-1, -1};
        const pid_t child = ::pipe(ends) == 0 ? ::fork() : -1;
        if (child == 0) {
            if (::geteuid() != uid_ &&
                (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0))
                ::_exit(dropFailed);
            const std::string text = work();
            std::FILE* out = ::fdopen(ends[1], "w");
            const bool handed = out != nullptr &&
                                std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
                                std::fclose(out) == 0;
            ::_exit(handed ? 0 : 1);
        }
        ::close(ends[1]);
        std::string text;
        if (std::FILE* in = ::fdopen(ends[0], "r")) {
            char chunk[4096];
            for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
                text.append(chunk, got);
            std::fclose(in);
        }
        int status = -1;
        while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return text;
        whyNot = WIFEXITED(status) && WEXITSTATUS(status) == dropFailed
                     ? "the child could not drop to the user"
                     : "the child failed to start or to end (wait status " +
                           std::to_string(status) + ")";
        return std::nullopt;
    }

private:
    UnprivilegedUser(uid_t uid, gid_t gid) : uid_(uid), gid_(gid) {}

    static constexpr int dropFailed = 97;

    uid_t uid_;
    gid_t gid_;
};

} // namespace testkit
