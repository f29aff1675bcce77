// Tells when the computer woke from sleep, so network listeners can be started afresh.
#pragma once

#include <functional>
#include <memory>

namespace tovelo {

class SleepObserver {
  public:
    using WakeHandler = std::function<void()>;
    virtual ~SleepObserver() = default;
    // Calls handler after each wake from sleep. False when the system offers no way to watch for it.
    virtual bool start(WakeHandler handler) = 0;
    // After cancel returns no handler call starts; one in progress on another thread is waited for.
    virtual void cancel() = 0;
};

// Watches logind's PrepareForSleep signal on the system D-Bus (DBUS_SYSTEM_BUS_ADDRESS when set): its
// argument false means the system has just resumed. Only signals sent by the owner of org.freedesktop.login1
// count, so no other client of the bus can fake a wake. The handler runs on a thread of the observer's own:
// post the work to your queue from it and never wait there for the thread that cancels.
class LogindSleepObserver : public SleepObserver {
  public:
    LogindSleepObserver();
    ~LogindSleepObserver() override;
    LogindSleepObserver(const LogindSleepObserver&) = delete;
    LogindSleepObserver& operator=(const LogindSleepObserver&) = delete;

    bool start(WakeHandler handler) override;
    void cancel() override;

  private:
    struct Worker;
    std::shared_ptr<Worker> worker_;
};

}  // namespace tovelo
