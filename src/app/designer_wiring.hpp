#pragma once
// Hands the designer's services to the lower folders that call them through hooks.
namespace tollmark::core {

class App;

}  // namespace tollmark::core

namespace tollmark::app {
// The art-folder send route gives a sent design to the RIP as its copy at the preset's resolution.
void wire_designer_rip_pdf(core::App& app);
}  // namespace tollmark::app
