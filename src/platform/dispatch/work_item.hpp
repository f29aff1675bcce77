// A block that can be called off before it starts, for delayed work that later input supersedes
// (the end of a scroll gesture, a pending re-advertisement).
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace tovelo {

class WorkItem {
  public:
    explicit WorkItem(std::function<void()> block) : block_(std::move(block)) {}
    static std::shared_ptr<WorkItem> make(std::function<void()> block) {
        return std::make_shared<WorkItem>(std::move(block));
    }

    WorkItem(const WorkItem&) = delete;
    WorkItem& operator=(const WorkItem&) = delete;

    // From any thread. An item cancelled before it starts never runs; one already running finishes.
    void cancel() { cancelled_.store(true, std::memory_order_release); }
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // Runs the block unless the item was cancelled. Queues call this; callers may too.
    void perform() {
        if (!isCancelled() && block_) block_();
    }

  private:
    std::function<void()> block_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace tovelo
