#include "core/flash/flash_shared.hpp"

namespace tavro {

void LineQueue::stream_opened() {
    std::lock_guard lock(mutex_);
    ++open_streams_;
}

void LineQueue::stream_closed() {
    std::lock_guard lock(mutex_);
    --open_streams_;
    closed_.notify_all();
}

bool LineQueue::wait_streams_closed(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return closed_.wait_for(lock, limit, [this] { return open_streams_ <= 0; });
}

}  // namespace tavro
