// ServerLifecycle: what a front end asks of the lifecycle around the server (opening at login, asking the
// backend again). The app's ReceiverLifecycle (app/lifecycle/receiver_lifecycle.hpp) implements it; the front
// ends sit below the app, so they reach it through this.
#pragma once

namespace tovelo {

class ServerLifecycle {
  public:
    virtual ~ServerLifecycle() = default;

    // Main queue: stores the choice, registers or unregisters the login item, and shows what is true.
    virtual void setOpenAtLogin(bool on) = 0;
    // Main queue: shows whether the receiver really opens at login (the choice, the path and the entry
    // agree).
    virtual void refreshOpenAtLogin() = 0;
    // Any queue: the "switched on, but still not working" action.
    virtual void checkInputAgain() = 0;
};

}  // namespace tovelo
