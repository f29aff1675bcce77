// One UDP flow of the datagram motion path, as the Wi-Fi transport hands it to the server: the way back
// to the phone for acknowledgements and pongs.
#pragma once

#include "base/bytes.hpp"

namespace tovelo {

class DatagramConnection {
  public:
    virtual ~DatagramConnection() = default;
    // Sends one whole datagram; failures are not reported.
    virtual void send(ByteView datagram) = 0;
    // Whether both stand for the same remote flow (address and port). By default, the same object.
    virtual bool sameFlow(const DatagramConnection& other) const { return this == &other; }
};

}  // namespace tovelo
