#include "protocol/frame.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "protocol/tovelo_service.hpp"

namespace tovelo {

namespace {

enum Tag : uint8_t {
    tagClientHello = 0x10,
    tagServerCommit = 0x11,
    tagClientNonce = 0x12,
    tagServerReveal = 0x13,
    tagClientNeedsPairing = 0x14,
    tagClientAuth = 0x15,
    tagServerAuth = 0x16,
    tagPairingRequired = 0x17,
    tagClientLinkAuth = 0x18,
    tagServerLinkAuth = 0x19,
    tagDenied = 0x1F,
    tagEncrypted = 0xE1,
};

constexpr std::size_t publicKeySize = 65;  // X9.63 uncompressed P-256 point
constexpr std::size_t nonceSize = 32;
constexpr std::size_t digestSize = 32;  // commitments and authentication tags
constexpr std::size_t uuidSize = 16;
constexpr std::size_t helloFixedSize = 1 + uuidSize + publicKeySize;          // before the name
constexpr std::size_t revealSize = publicKeySize + nonceSize + uuidSize + 1;  // 114
constexpr std::size_t encryptedMinimum = 4 + 16;  // sequence number and the authentication tag

struct Encoder {
    Bytes& out;
    void put(ByteView bytes) { appendBytes(out, bytes); }

    void operator()(const Frame::ClientHello& f) {
        out.push_back(tagClientHello);
        out.push_back(f.version);
        put(f.clientID.view());
        put(f.publicKey);
        put(ByteView(f.nameBytes).first(std::min(f.nameBytes.size(), ToveloService::maxNameBytes)));
    }
    void operator()(const Frame::ServerCommit& f) {
        out.push_back(tagServerCommit);
        put(f.commitment);
    }
    void operator()(const Frame::ClientNonce& f) {
        out.push_back(tagClientNonce);
        put(f.nonce);
    }
    void operator()(const Frame::ServerReveal& f) {
        out.push_back(tagServerReveal);
        put(f.publicKey);
        put(f.nonce);
        put(f.computerID.view());
        out.push_back(f.knownClient ? 1 : 0);
    }
    void operator()(const Frame::ClientAuth& f) {
        out.push_back(tagClientAuth);
        put(f.tag);
    }
    void operator()(const Frame::ServerAuth& f) {
        out.push_back(tagServerAuth);
        put(f.tag);
    }
    void operator()(const Frame::ClientLinkAuth& f) {
        out.push_back(tagClientLinkAuth);
        put(f.tag);
    }
    void operator()(const Frame::ServerLinkAuth& f) {
        out.push_back(tagServerLinkAuth);
        put(f.tag);
    }
    void operator()(const Frame::Denied& f) {
        out.push_back(tagDenied);
        out.push_back(static_cast<uint8_t>(f.reason));
    }
    void operator()(const Frame::Encrypted& f) {
        out.push_back(tagEncrypted);
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(f.seq >> shift));
        put(f.ciphertext);
    }
    void operator()(const Frame::ClientNeedsPairing&) { out.push_back(tagClientNeedsPairing); }
    void operator()(const Frame::PairingRequired&) { out.push_back(tagPairingRequired); }
};

Bytes copyOf(ByteView bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

Uuid uuidAt(ByteView p, std::size_t at) {
    return *Uuid::fromBytes(p.subspan(at, uuidSize));
}

// The frames that carry one 32-byte digest and nothing else.
template <class Case>
std::optional<Frame> digestFrame(ByteView p) {
    if (p.size() != digestSize) return std::nullopt;
    return Frame{Case{copyOf(p)}};
}

}  // namespace

std::optional<DenyReason> denyReasonFromRaw(uint8_t raw) {
    switch (raw) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 255:
            return static_cast<DenyReason>(raw);
        default:
            return std::nullopt;
    }
}

std::string Frame::ClientHello::name() const {
    return utf8::decodeLossy(nameBytes);
}

Bytes Frame::ClientHello::nameBytesFor(std::string_view name) {
    return copyOf(utf8::asBytes(utf8::prefixAtBoundary(name, ToveloService::maxNameBytes)));
}

Bytes Frame::encode() const {
    Bytes out;
    out.reserve(maxBodySize);
    std::visit(Encoder{out}, value);
    return out;
}

Bytes Frame::framed() const {
    Bytes out;
    out.reserve(1 + maxBodySize);
    out.push_back(0);  // length, filled in below
    std::visit(Encoder{out}, value);
    out[0] = static_cast<uint8_t>(out.size() - 1);
    return out;
}

std::optional<Frame> Frame::decode(ByteView body) {
    // Nothing longer can be announced by a length byte, and the inline ciphertext relies on it.
    if (body.empty() || body.size() > maxBodySize) return std::nullopt;
    const ByteView p = body.subspan(1);
    switch (body[0]) {
        case tagClientHello: {
            if (p.size() < helloFixedSize) return std::nullopt;
            const ByteView name = p.subspan(helloFixedSize);
            // A longer name cannot come from a conforming phone and could never be re-encoded as sent.
            return Frame{ClientHello{p[0], uuidAt(p, 1), copyOf(p.subspan(1 + uuidSize, publicKeySize)),
                                     copyOf(name.first(std::min(name.size(), ToveloService::maxNameBytes)))}};
        }
        case tagServerCommit:
            return digestFrame<ServerCommit>(p);
        case tagClientNonce: {
            if (p.size() != nonceSize) return std::nullopt;
            return Frame{ClientNonce{copyOf(p)}};
        }
        case tagServerReveal: {
            if (p.size() != revealSize) return std::nullopt;
            return Frame{ServerReveal{copyOf(p.first(publicKeySize)),
                                      copyOf(p.subspan(publicKeySize, nonceSize)),
                                      uuidAt(p, publicKeySize + nonceSize), (p[revealSize - 1] & 0x01) != 0}};
        }
        case tagClientAuth:
            return digestFrame<ClientAuth>(p);
        case tagServerAuth:
            return digestFrame<ServerAuth>(p);
        case tagClientLinkAuth:
            return digestFrame<ClientLinkAuth>(p);
        case tagServerLinkAuth:
            return digestFrame<ServerLinkAuth>(p);
        case tagDenied: {
            if (p.size() != 1) return std::nullopt;
            // Reasons added later read as `other` rather than making the refusal unreadable.
            return Frame{Denied{denyReasonFromRaw(p[0]).value_or(DenyReason::other)}};
        }
        case tagEncrypted: {
            if (p.size() < encryptedMinimum) return std::nullopt;
            Encrypted encrypted;
            encrypted.seq = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                            (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
            encrypted.ciphertext.assign(p.subspan(4));
            return Frame{encrypted};
        }
        case tagClientNeedsPairing:
            return Frame{ClientNeedsPairing{}};
        case tagPairingRequired:
            return Frame{PairingRequired{}};
        default:
            return std::nullopt;
    }
}

}  // namespace tovelo
