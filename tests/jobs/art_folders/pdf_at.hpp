#pragma once
// A one-page PDF at a path of an art folder, its folders made first.
#include <filesystem>

#include "support/pdf_builder.hpp"

namespace tollmark::test {

inline std::filesystem::path pdf_at(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  return one_page_pdf(p);
}

}  // namespace tollmark::test
