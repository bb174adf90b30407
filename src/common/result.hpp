#pragma once
// kr::Result<T>: a value or an EngineError. Failures are values; outside data never throws.
//
//   Result<Header> read_header(std::span<const std::uint8_t> bytes);
//   Result<Model> parse(std::span<const std::uint8_t> bytes) {
//       KR_TRY(auto header, read_header(bytes));   // returns the error to our caller
//       ...
//   }
#include <boost/outcome/result.hpp>
#include <boost/outcome/try.hpp>

#include "common/error.hpp"

namespace kr {

namespace outcome = boost::outcome_v2;

// Taking the value of a failed result is our own bug, never bad input: terminate loudly.
template <class T, class E = common::EngineError>
using Result = outcome::result<T, E, outcome::policy::terminate>;

inline auto ok() { return outcome::success(); }

}  // namespace kr

#define KR_TRY_CONCAT2(a, b) a##b
#define KR_TRY_CONCAT(a, b) KR_TRY_CONCAT2(a, b)
#define KR_TRY_IMPL(tmp, decl, ...)                       \
    auto&& tmp = (__VA_ARGS__);                           \
    if (!tmp.has_value()) return std::move(tmp).as_failure(); \
    decl = std::move(tmp).assume_value()
// KR_TRY(auto x, expr): binds the value of expr or returns its error.
#define KR_TRY(decl, ...) KR_TRY_IMPL(KR_TRY_CONCAT(kr_try_, __COUNTER__), decl, __VA_ARGS__)
// KR_TRYV(expr): returns the error of expr, if any.
#define KR_TRYV(...) BOOST_OUTCOME_TRYV(__VA_ARGS__)
