/*
 * Supplies the title as a view of a string literal, valid for the whole run.
 */
#include "engine/app/version.hpp"

namespace kr::engine {

std::string_view product_title() { return "Korva 3 FORGE EDITION"; }

}  // namespace kr::engine
