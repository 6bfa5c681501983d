#pragma once
// One visitor from several lambdas, for `std::visit` over the error and record variants:
//
//   std::visit(vbase::Overloaded{[](const A& a) { ... }, [](const B& b) { ... }}, value);

namespace vbase {

template <typename... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace vbase
