// Work run as a user whom a file's permission bits bind. Root passes them by
// (a folder it may not read, it reads all the same), and tests run as root
// on the build machines, so the work runs in a forked child that has dropped
// to "nobody" first; a test run as anyone else runs it as that user. The
// child hands back the text the work returns, which the test then checks.
#pragma once

#include <cerrno>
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
        if (::geteuid() != 0) return UnprivilegedUser(::geteuid(), ::getegid(), false);
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody != nullptr && nobody->pw_uid != 0)
            return UnprivilegedUser(nobody->pw_uid, nobody->pw_gid, true);
        whyNot = "running as root, and there is no unprivileged user \"nobody\" to drop to";
        return std::nullopt;
    }

    // Makes the user the owner of path; false when that cannot be done.
    bool own(const std::filesystem::path& path) const {
        return !dropping_ || ::chown(path.c_str(), uid_, gid_) == 0;
    }

    // Runs work in a forked child as the user and returns the text it
    // returned; nothing, with whyNot set, when the child could not drop to
    // the user or did not end normally.
    std::optional<std::string> run(const std::function<std::string()>& work,
                                   std::string& whyNot) const {
        int ends[2] = {-1, -1};
        const pid_t child = ::pipe(ends) == 0 ? ::fork() : -1;
        if (child < 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            whyNot = "cannot start a child";
            return std::nullopt;
        }
        if (child == 0) {
            if (dropping_ &&
                (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0))
                ::_exit(dropFailed);
            const std::string text = work();
            for (std::size_t put = 0; put < text.size();) {
                const ssize_t n = ::write(ends[1], text.data() + put, text.size() - put);
                if (n < 0 && errno != EINTR) ::_exit(1);
                put += n > 0 ? static_cast<std::size_t>(n) : 0;
            }
            ::_exit(0);
        }
        ::close(ends[1]);
        std::string text;
        char chunk[4096];
        for (ssize_t got = 0; (got = ::read(ends[0], chunk, sizeof chunk)) != 0;) {
            if (got < 0 && errno != EINTR) break;
            if (got > 0) text.append(chunk, static_cast<std::size_t>(got));
        }
        ::close(ends[0]);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return text;
        whyNot = WIFEXITED(status) && WEXITSTATUS(status) == dropFailed
                     ? "the child could not drop to the user"
                     : "the child failed (wait status " + std::to_string(status) + ")";
        return std::nullopt;
    }

private:
    UnprivilegedUser(uid_t uid, gid_t gid, bool dropping)
        : uid_(uid), gid_(gid), dropping_(dropping) {}

    static constexpr int dropFailed = 97;

    uid_t uid_;
    gid_t gid_;
    bool dropping_; // root drops to the user; anyone else is the user
};

} // namespace testkit
