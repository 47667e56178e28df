#pragma once
// A program folder that is its own resource folder, as a program folder holding its own copy of
// the front-end folders is: the build's templates, static files and translations are linked into
// it, so front-end files a test writes there (autoprep_module/...) are the ones the App reads.
#include "core/app.hpp"

namespace tollmark::test {

// Call before the App starts.
void own_resource_folder(core::App& app);

}  // namespace tollmark::test
