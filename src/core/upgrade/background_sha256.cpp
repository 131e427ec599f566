#include "core/upgrade/background_sha256.hpp"

#include <algorithm>
#include <cstring>

namespace tavro {
namespace {

constexpr std::size_t kBlockBytes = 1u << 20;
constexpr std::size_t kBlocks = 4;

}  // namespace

BackgroundSha256::BackgroundSha256() {
    for (std::size_t i = 0; i < kBlocks; ++i)
        free_.push_back(Block{std::make_unique_for_overwrite<char[]>(kBlockBytes), 0});
    current_ = std::move(free_.back());
    free_.pop_back();
    hasher_ = std::thread([this] { hash_blocks(); });
}

BackgroundSha256::~BackgroundSha256() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (hasher_.joinable()) hasher_.join();
}

void BackgroundSha256::update(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t room = kBlockBytes - current_.used;
        const std::size_t take = std::min(room, bytes.size());
        std::memcpy(current_.data.get() + current_.used, bytes.data(), take);
        current_.used += take;
        bytes.remove_prefix(take);
        if (current_.used == kBlockBytes) hand_over_current();
    }
}

// Queues the filled block and takes a free one, waiting while all are being hashed.
void BackgroundSha256::hand_over_current() {
    std::unique_lock lock(mutex_);
    queued_.push_back(std::move(current_));
    changed_.notify_all();
    changed_.wait(lock, [&] { return !free_.empty(); });
    current_ = std::move(free_.back());
    free_.pop_back();
    current_.used = 0;
}

void BackgroundSha256::hash_blocks() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return closing_ || !queued_.empty(); });
        if (queued_.empty()) return;
        Block block = std::move(queued_.front());
        queued_.pop_front();
        lock.unlock();
        digest_.update(std::string_view(block.data.get(), block.used));
        lock.lock();
        free_.push_back(std::move(block));
        changed_.notify_all();
    }
}

std::string BackgroundSha256::hex() {
    if (current_.used) hand_over_current();
    std::unique_lock lock(mutex_);
    // Every block but the current one back in the pool: the hasher is idle.
    changed_.wait(lock, [&] { return queued_.empty() && free_.size() == kBlocks - 1; });
    return digest_.hex();
}

}  // namespace tavro
