#pragma once
// Every operation that can fail returns either its value or one message text.
#include <string>
#include <tl/expected.hpp>

namespace tavro {

template <class T>
using Result = tl::expected<T, std::string>;

inline tl::unexpected<std::string> fail(std::string message) {
    return tl::unexpected<std::string>(std::move(message));
}

}  // namespace tavro
