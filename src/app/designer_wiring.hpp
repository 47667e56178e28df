#pragma once
// Hands the designer's services to the lower folders that call them through hooks.
namespace tollmark::core {

class App;

// The art-folder send route gives a sent design to the RIP as its copy at the preset's resolution.
void wire_designer_rip_pdf(App& app);

}  // namespace tollmark::core
