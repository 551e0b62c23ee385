// Work run as a user whom a file's permission bits bind. Root passes them by
// (a folder it may not read, it reads all the same), and tests run as root
// on the build machines, so the work runs in a forked child that has dropped
// to "nobody" first; a test run as anyone else runs it as that user. The
// child hands back the text the work returns, which the test then checks.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace testkit {

class UnprivilegedUser {
public:
    // The user to run as, or nothing with whyNot set (root, and no user
    // "nobody" on the machine).
    static std::optional<UnprivilegedUser> find(std::string& whyNot) {
        if (::geteuid() != 0) return UnprivilegedUser(::geteuid(), ::getegid(), false);
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr || nobody->pw_uid == 0) {
            whyNot = "running as root, and there is no unprivileged user \"nobody\" to drop to";
            return std::nullopt;
        }
        return UnprivilegedUser(nobody->pw_uid, nobody->pw_gid, true);
    }

    // Makes the user the owner of path (nothing to do when the test runs as
    // the user). False when the owner cannot be changed.
    bool own(const std::filesystem::path& path) const {
        return !dropping_ || ::chown(path.c_str(), uid_, gid_) == 0;
    }

    // Runs work in a forked child as the user and returns the text it
    // returned; when the child could not drop to the user or did not end
    // normally, nothing, with whyNot set.
    std::optional<std::string> run(const std::function<std::string()>& work,
                                   std::string& whyNot) const {
        int pipeEnds[2] = {-1, -1};
        if (::pipe(pipeEnds) != 0) {
            whyNot = "no pipe to the child";
            return std::nullopt;
        }
        const pid_t child = ::fork();
        if (child < 0) {
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
            whyNot = "cannot fork";
            return std::nullopt;
        }
        if (child == 0) {
            ::close(pipeEnds[0]);
            if (dropping_ && (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 ||
                              ::setuid(uid_) != 0 || ::geteuid() == 0))
                ::_exit(dropFailed);
            const std::string text = work();
            std::size_t written = 0;
            while (written < text.size()) {
                const ssize_t put =
                    ::write(pipeEnds[1], text.data() + written, text.size() - written);
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) ::_exit(writeFailed);
                written += static_cast<std::size_t>(put);
            }
            ::_exit(0);
        }
        ::close(pipeEnds[1]);
        std::string text;
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::read(pipeEnds[0], chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            text.append(chunk, static_cast<std::size_t>(got));
        }
        ::close(pipeEnds[0]);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return text;
        if (WIFEXITED(status) && WEXITSTATUS(status) == dropFailed)
            whyNot = "the child could not drop to user " + std::to_string(uid_);
        else if (WIFSIGNALED(status))
            whyNot = "the child ended by signal " + std::to_string(WTERMSIG(status));
        else
            whyNot = "the child failed";
        return std::nullopt;
    }

    uid_t uid() const { return uid_; }

private:
    UnprivilegedUser(uid_t uid, gid_t gid, bool dropping)
        : uid_(uid), gid_(gid), dropping_(dropping) {}

    static constexpr int dropFailed = 97;
    static constexpr int writeFailed = 98;

    uid_t uid_;
    gid_t gid_;
    bool dropping_; // root drops to the user; anyone else is the user
};

} // namespace testkit
