#pragma once
// The product's name and version as the window title, --version and the banner show them.
#include <string_view>

namespace kr::engine {

inline constexpr std::string_view kProgramName = "krforge";
inline constexpr std::string_view kVersion = "0.9.3-dev";

std::string_view product_title();

}  // namespace kr::engine
