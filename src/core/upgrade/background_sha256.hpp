#pragma once
// A SHA-256 worked out on a thread of its own, so hashing a download overlaps receiving and
// writing it. Bytes are copied into a small pool of blocks (a copy costs a fraction of the hash);
// when the hashing falls behind, update() waits for a free block, so memory stays bounded.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/common/digests.hpp"

namespace tavro {

class BackgroundSha256 {
public:
    BackgroundSha256();
    ~BackgroundSha256();
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;

    void update(std::string_view bytes);
    // Waits for every byte given so far, then gives 64 lower-case hexadecimal digits.
    std::string hex();

private:
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t used = 0;
    };

    void hash_blocks();
    void hand_over_current();

    Sha256 digest_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Block> free_;
    std::deque<Block> queued_;
    Block current_;
    bool closing_ = false;
    std::thread hasher_;
};

}  // namespace tavro
