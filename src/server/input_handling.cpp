// What an approved phone's messages do: running totals become relative motion, gesture scrolling is
// coalesced into evenly spaced posts, buttons, clicks, text and keys reach the injector in order, pings
// are answered, input without the permission asks for it once, and text the desktop could not type is
// counted for the panel.
#include "input/input_operations.hpp"
#include "platform/dispatch/clock.hpp"
#include "platform/dispatch/queue.hpp"
#include "protocol/secure_channel.hpp"
#include "protocol/wrapping.hpp"
#include "server/mouse_server.hpp"
#include "server/overloaded.hpp"

namespace tovelo {

using wrapping::totalDelta;

void MouseServer::encryptedStep(ClientSession& session, const Frame::Encrypted& frame) {
    auto opened = session.channel->decrypt(frame.seq, frame.ciphertext);
    if (!opened || !*opened) return;  // replayed, unauthentic or undecodable: dropped, the session stays
    handleMessage(**opened, session, false);
}

void MouseServer::handleMessage(const MouseMessage& message, ClientSession& session, bool viaDatagram) {
    using M = MouseMessage;
    std::visit(Overloaded{
                   [](const M::Welcome&) {},
                   [](const M::Pong&) {},
                   [](const M::Status&) {},
                   [](const M::DatagramInfo&) {},
                   [](const M::MotionAck&) {},
                   [&](const M::Ping& m) {
                       if (viaDatagram) {
                           datagramSend(session, M{M::Pong{m.stamp}});
                       } else {
                           session.send(M{M::Pong{m.stamp}});
                       }
                   },
                   [&](const M::Move& m) {
                       checkPermission();
                       // A window closed by a move carries no phone stamps worth publishing.
                       motionStats_.record(clock_->uptime(), 0, 0, 0);
                       injector_->moveBy(m.dx, m.dy);
                   },
                   [&](const M::Button& m) {
                       checkPermission();
                       flushScroll(clock_->uptime());
                       injector_->setButton(m.button, m.isDown);
                   },
                   [&](const M::Click& m) {
                       checkPermission();
                       flushScroll(clock_->uptime());
                       injector_->click(m.button, m.count);
                   },
                   [&](const M::Scroll& m) {
                       checkPermission();
                       injector_->scroll(m.dx, m.dy);
                   },
                   [&](const M::Motion& m) {
                       checkPermission();
                       motionStep(session.lastMotionCum, m.cumX, m.cumY, m.touchMs, m.sendMs, 1.0);
                   },
                   [&](const M::ScrollMotion& m) {
                       checkPermission();
                       const int16_t dx = totalDelta(m.cumX, session.lastScrollCum.x);
                       const int16_t dy = totalDelta(m.cumY, session.lastScrollCum.y);
                       session.lastScrollCum = {static_cast<uint16_t>(m.cumX), static_cast<uint16_t>(m.cumY)};
                       if (dx != 0 || dy != 0) queueScroll(dx, dy);
                   },
                   [&](const M::PreciseMotion& m) {
                       checkPermission();
                       motionStep(session.lastPreciseCum, m.cumX, m.cumY, m.touchMs, m.sendMs,
                                  preciseMotionScale);
                   },
                   // Text and keys travel on the stream only.
                   [&](const M::Text& m) {
                       checkPermission();
                       if (viaDatagram) return;
                       flushScroll(clock_->uptime());
                       injector_->typeText(m.text);
                   },
                   [&](const M::Key& m) {
                       checkPermission();
                       if (viaDatagram) return;
                       flushScroll(clock_->uptime());
                       injector_->pressKey(m.key, m.modifiers);
                   },
                   [&](const M::Media& m) {
                       checkPermission();
                       if (viaDatagram) return;
                       injector_->pressMediaKey(m.key);
                   },
               },
               message.value);
}

void MouseServer::motionStep(ClientSession::Totals& totals, int16_t cumX, int16_t cumY, uint32_t touchMs,
                             uint32_t sendMs, double scale) {
    const int16_t dx = totalDelta(cumX, totals.x);
    const int16_t dy = totalDelta(cumY, totals.y);
    totals = {static_cast<uint16_t>(cumX), static_cast<uint16_t>(cumY)};
    double injectMs = 0;
    if (dx != 0 || dy != 0) {
        const uint64_t t0 = clock_->monotonicNanos();
        injector_->moveBy(dx * scale, dy * scale);
        const uint64_t t1 = clock_->monotonicNanos();
        injectMs = static_cast<double>(t1 - t0) / 1'000'000.0;
    }
    motionStats_.record(clock_->uptime(), touchMs, sendMs, injectMs);
    if (const auto& window = motionStats_.closedWindow()) {
        updateLinkHealth(window->pauses, window->worstMs, window->packets);
    }
}

void MouseServer::checkPermission() {
    if (trusted_ || warnedAboutAccessibility_) return;
    warnedAboutAccessibility_ = true;
    requestAccessibility(true);
}

void MouseServer::queueScroll(int64_t dx, int64_t dy) {
    pendingScrollX_ += dx;
    pendingScrollY_ += dy;
    const double now = clock_->uptime();
    if (now - lastScrollPost_ >= scrollInterval) {
        flushScroll(now);
    } else if (!scrollPostScheduled_) {
        scrollPostScheduled_ = true;
        queue_->asyncAfter(lastScrollPost_ + scrollInterval - now, [weak = weak()] {
            auto self = weak.lock();
            if (!self) return;
            self->scrollPostScheduled_ = false;
            self->flushScroll(self->clock_->uptime());
        });
    }
    if (scrollEnd_) scrollEnd_->cancel();
    scrollEnd_ = WorkItem::make([weak = weak()] {
        auto self = weak.lock();
        if (!self) return;
        self->flushScroll(self->clock_->uptime());
        if (self->scrollGestureActive_) {
            self->scrollGestureActive_ = false;
            self->injector_->scroll(0, 0, ScrollPhase::ended);
        }
    });
    queue_->asyncAfter(scrollEndDelay, scrollEnd_);
}

void MouseServer::flushScroll(double now) {
    if (pendingScrollX_ == 0 && pendingScrollY_ == 0) return;
    injector_->scroll(pendingScrollX_, pendingScrollY_,
                      scrollGestureActive_ ? ScrollPhase::changed : ScrollPhase::began);
    scrollGestureActive_ = true;
    pendingScrollX_ = 0;
    pendingScrollY_ = 0;
    lastScrollPost_ = now;
}

}  // namespace tovelo
