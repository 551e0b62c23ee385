// A file size limit that stands in for a full disk: while it lasts, a write
// past `bytes` fails with EFBIG (the signal the system would send for it
// ignored); the limit and the signal's handling before it come back when it
// ends.
#pragma once

#include <csignal>
#include <sys/resource.h>

namespace testkit {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : previous_(std::signal(SIGXFSZ, SIG_IGN)) {
        if (getrlimit(RLIMIT_FSIZE, &before_) != 0) return;
        rlimit limit = before_;
        limit.rlim_cur = bytes;
        set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        if (set_) setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // Whether the limit holds: a test asserts it before writing.
    bool set() const { return set_; }

private:
    rlimit before_{};
    void (*previous_)(int);
    bool set_ = false;
};

} // namespace testkit
