#pragma once
// A mutex around a value that remembers a holder which left by an exception.
// Once poisoned it stays poisoned: the value may be half-changed, so nobody
// gets it again.
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "core/common/result.hpp"

namespace tavro {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Poisonable {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (!owner_) return;
            if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
            owner_->mutex_.unlock();
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class Poisonable;
        explicit Guard(Poisonable* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
        Poisonable* owner_;
        int exceptions_;
    };

    template <class... Args>
    explicit Poisonable(Args&&... args) : value_(std::forward<Args>(args)...) {}

    // Waits for the lock; fails (releasing it again) when it is poisoned.
    Result<Guard> lock() {
        mutex_.lock();
        Guard guard(this);
        if (poisoned_.load()) return fail(kPoisonedLock);
        return Result<Guard>(std::move(guard));
    }

    bool poisoned() const { return poisoned_.load(); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace tavro
