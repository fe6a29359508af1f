#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

namespace batch::detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Stands for any one field in a brace initialiser. Not for an optional:
// its own converting constructor already takes it, and both would be ambiguous.
struct AnyField {
    template <class T>
    requires(!IsOptional<T>::value) operator T() const;  // never defined: only asked about
};

template <class T, std::size_t... I>
constexpr bool BracesWith(std::index_sequence<I...>) {
    return requires { T{(void(I), AnyField{})...}; };
}

// How many fields the aggregate T has: the most initialisers its braces take.
template <class T, std::size_t N = 0>
constexpr std::size_t FieldCount() {
    if constexpr (BracesWith<T>(std::make_index_sequence<N + 1>{})) {
        return FieldCount<T, N + 1>();
    } else {
        return N;
    }
}

}  // namespace batch::detail
