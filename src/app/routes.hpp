#pragma once
namespace tollmark::core {
class App;
// Registers the static route, every route of the route table (501 for handlers not built yet) and
// the request hooks in their order. Called once per App, before serving.
void register_routes(App& app);
}  // namespace tollmark::core
