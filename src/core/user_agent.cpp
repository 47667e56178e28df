/*
 * Builds the string on demand, reading shipped_build afresh at each call.
 */
#include "core/user_agent.hpp"

#include "core/app.hpp"

namespace tollmark::core {

std::string user_agent(const App& app) {
  return std::string("Quarvel/") + VERSION + (app.shipped_build.load() ? "" : " (dev)");
}

}  // namespace tollmark::core
