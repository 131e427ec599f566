// What owning a pipe's read end means, the same on every system; the system calls are in the
// _posix and _win32 files.
#include "core/platform/process.hpp"

#include <utility>

namespace tavro {

ReadPipe::ReadPipe(ReadPipe&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadPipe& ReadPipe::operator=(ReadPipe&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

}  // namespace tavro
