// A main queue for front ends without a toolkit loop of their own: the main thread calls run() and
// executes the queue's blocks until stop().
#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/asio_queue.hpp"

namespace tovelo {

class RunLoopMainQueue final : public AsioQueue {
  public:
    RunLoopMainQueue();
    static std::shared_ptr<RunLoopMainQueue> make() { return std::make_shared<RunLoopMainQueue>(); }

    // Runs blocks on the calling thread until stop() is called (from any thread, or from a block).
    // Blocks submitted before run() wait for it. Returns at once if stop() came first.
    void run();
    // Makes run() return after the block running now, for good: blocks still pending never run, and
    // sync() returns at once without running its block.
    void stop();
    // sync() waits for run() to execute the block: never call it from the thread that will call run().
};

}  // namespace tovelo
