// A FIFO for tests of code that must never open one for writing: the test
// holds its reading end open without blocking, so a writer that (wrongly)
// opens the FIFO gets in at once instead of hanging its test, and what it
// wrote is found there.
#pragma once

#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace testkit {

class OpenFifo {
public:
    explicit OpenFifo(const std::filesystem::path& path) {
        if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader_ < 0) throw std::runtime_error("cannot open the FIFO's reading end");
    }
    ~OpenFifo() { ::close(reader_); }
    OpenFifo(const OpenFifo&) = delete;
    OpenFifo& operator=(const OpenFifo&) = delete;

    // True when no writer wrote into it and none holds it open now.
    bool untouched() const {
        char byte;
        return ::read(reader_, &byte, 1) == 0;
    }

private:
    int reader_ = -1;
};

} // namespace testkit
