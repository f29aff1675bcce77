#include "input/chosen_event_poster.hpp"

namespace tovelo {

ChosenEventPoster::ChosenEventPoster(const EventBackend* backend)
    : backend_(backend), poster_(backend ? backend->make() : nullptr) {}

void ChosenEventPoster::use(const EventBackend* backend) {
    if (backend == backend_.load()) return;
    if (poster_) untypedBefore_ += poster_->untypedCharacters();
    poster_ = backend ? backend->make() : nullptr;
    backend_.store(backend);
}

}  // namespace tovelo
