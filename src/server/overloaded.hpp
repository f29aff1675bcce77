// One visitor from several lambdas, for dispatching on the cases of frames and messages.
#pragma once

namespace tovelo {

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace tovelo
