// The main queue while the desktop front end runs: blocks run on the Qt event loop of the GUI thread, so
// the server's observable changes arrive where the widgets live, in the order they were posted.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/dispatch/queue.hpp"

namespace tovelo {

class QtMainQueue final : public Queue, public std::enable_shared_from_this<QtMainQueue> {
  public:
    // Call on the GUI thread once the application object exists.
    static std::shared_ptr<QtMainQueue> make();
    ~QtMainQueue() override;

    const std::string& label() const override { return label_; }
    void async(std::function<void()> block) override;
    void asyncAfter(double seconds, std::function<void()> block) override;
    void asyncAfter(double seconds, std::shared_ptr<WorkItem> item) override;
    // Waits for the event loop to run the block; returns at once, without running it, once stopped.
    void sync(std::function<void()> block) override;
    std::shared_ptr<TimerSource> makeTimer(double firstDeadlineSeconds, double intervalSeconds,
                                           double leewaySeconds, std::function<void()> handler) override;
    bool isCurrent() const override;

    // GUI thread: runs the event loop until stop().
    void run();
    // Any thread: the event loop returns after the block running now; blocks still pending never run.
    void stop();
    bool isStopped() const { return stopped_.load(); }

  private:
    struct Context;
    QtMainQueue();
    std::unique_ptr<Context> context_;
    std::string label_ = "main";
    std::atomic<bool> stopped_{false};
};

}  // namespace tovelo
