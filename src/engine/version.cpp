#include "engine/version.hpp"

namespace kr::engine {

std::string_view product_title() { return "krforge"; }

}  // namespace kr::engine
