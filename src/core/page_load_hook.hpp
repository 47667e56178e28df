#pragma once
// The slot of the after-request hook that notes page loads of the operator's own pages. The web
// core's hook calls it for every finished request; the app window installs its body when it is
// registered, and until then the hook does nothing. Reach it with app.service<PageLoadHook>().
// Safe from any thread.
#include "core/hook_slot.hpp"
#include "core/http.hpp"

namespace tollmark::core {
class App;

class PageLoadHook : public HookSlot<const core::Request&> {
 public:
  explicit PageLoadHook(App&) {}
};

}  // namespace tollmark::core
