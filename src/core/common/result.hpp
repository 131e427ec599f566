#pragma once
// Every operation that can fail returns either its value or one message text.
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace tavro {

template <class T>
using Result = tl::expected<T, std::string>;

inline tl::unexpected<std::string> fail(std::string message) {
    return tl::unexpected<std::string>(std::move(message));
}

}  // namespace tavro

// Passing a failure up. `TAVRO_TRY(auto name, expr)` declares `name` as the value of the Result
// `expr` and returns its failure from the calling function; `TAVRO_TRY_VOID(expr)` does the same
// for a Result whose value is not needed. Plain statements, no compiler extensions: each use takes
// one line of the function, whose return type must accept fail()'s text.
#define TAVRO_TRY_JOIN2(a, b) a##b
#define TAVRO_TRY_JOIN(a, b) TAVRO_TRY_JOIN2(a, b)
#define TAVRO_TRY_NAME TAVRO_TRY_JOIN(tavro_try_result_, __LINE__)

#define TAVRO_TRY(declaration, expr)                                              \
    auto TAVRO_TRY_NAME = (expr);                                                 \
    if (!TAVRO_TRY_NAME) return ::tavro::fail(std::move(TAVRO_TRY_NAME).error()); \
    declaration = *std::move(TAVRO_TRY_NAME)

#define TAVRO_TRY_VOID(expr)                                           \
    do {                                                               \
        if (auto tavro_try_result = (expr); !tavro_try_result)         \
            return ::tavro::fail(std::move(tavro_try_result).error()); \
    } while (false)
