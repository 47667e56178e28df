/*
 * Hands the ask to whatever body the ReportRequest slot holds.
 */
#include "core/report_request.hpp"

#include "core/app.hpp"

namespace tollmark::core {

void request_report_export(App& app, const std::string& reason) { (*app.service<ReportRequest>())(reason); }

}  // namespace tollmark::core
