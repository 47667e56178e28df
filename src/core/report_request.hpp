#pragma once
// The ask for a fresh export of the job report after a change it shows (a job given its ink, a
// file sent or linked again): the RIP's watchers and routes call it, the job history installs its
// body when its routes are registered (one export on a worker of its own, named after `reason`),
// and until then an ask does nothing. Safe from any thread.
#include <string>

#include "core/hook_slot.hpp"

namespace tollmark::core {
class App;

class ReportRequest : public HookSlot<const std::string&> {
 public:
  explicit ReportRequest(App&) {}
};

// Asks for one export; returns at once and never throws.
void request_report_export(App& app, const std::string& reason);

}  // namespace tollmark::core
