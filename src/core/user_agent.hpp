#pragma once
// The User-Agent of every HTTP call this program makes (the maker's server, siblings, this PC's own
// other copies). Safe from any thread.
#include <string>

namespace tollmark::core {
class App;

// "Quarvel/<version>", with " (dev)" in a development build.
std::string user_agent(const App& app);

}  // namespace tollmark::core
