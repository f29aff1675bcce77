// Reaches inside SecureChannel where a test cannot get by the public road in reasonable time: the end
// of a counter (four billion seals), raw plaintexts that no MouseMessage encodes to, a chosen sasKey.
#pragma once

#include "protocol/secure_channel.hpp"

namespace tovelo {

struct SecureChannelTestAccess {
    enum class PathKind { stream, datagram };

    static SecureChannel::Path& path(SecureChannel& c, PathKind kind) {
        return kind == PathKind::stream ? c.stream_ : c.datagram_;
    }
    static void setNextSendSeq(SecureChannel& c, PathKind kind, uint64_t next) {
        path(c, kind).nextSeq = next;
    }
    static Result<Frame::Encrypted, SecureChannel::ChannelError> sealRaw(SecureChannel& c, PathKind kind,
                                                                         ByteView plaintext) {
        return c.seal(path(c, kind), plaintext);
    }
    static void setSasKey(SecureChannel& c, Bytes key) { c.sasKey_ = std::move(key); }
    static const crypto::P256PrivateKey& privateKey(const SecureChannel& c) { return c.privateKey_; }
};

}  // namespace tovelo
