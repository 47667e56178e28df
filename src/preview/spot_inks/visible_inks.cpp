#include "preview/spot_inks/visible_inks.hpp"

#include "preview/spot_inks/walker.hpp"

namespace tollmark::preview::spot_inks {

namespace {

std::vector<QPDFObjectHandle> pages_of(QPDF& pdf) { return pdf.getAllPages(); }

}  // namespace

InkCounts visible_inks_on_page(QPDF& pdf, int page_index, std::map<std::string, long long>* stats) {
  Walker walker(pdf);
  try {
    auto pages = pages_of(pdf);
    if (page_index < 0 || static_cast<size_t>(page_index) >= pages.size())
      throw std::out_of_range("page index outside the document");
    walker.process_page(pages[static_cast<size_t>(page_index)]);
  } catch (const std::exception&) {
    walker.stats()["page_error"] += 1;
  }
  if (stats)
    for (const auto& [key, n] : walker.stats()) (*stats)[key] = n;
  return walker.found();
}

std::vector<InkCounts> visible_inks_by_page(QPDF& pdf) {
  const size_t n = pages_of(pdf).size();
  std::vector<InkCounts> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(visible_inks_on_page(pdf, static_cast<int>(i)));
  return out;
}

std::map<std::string, long long> hide_inks(QPDF& pdf, int page_index, const std::vector<std::string>& inks) {
  Walker walker(pdf, inks, true);
  if (inks.empty() || page_index < 0) return {};
  auto pages = pages_of(pdf);
  if (static_cast<size_t>(page_index) >= pages.size()) return {};
  walker.process_page(pages[static_cast<size_t>(page_index)]);
  return walker.stats();
}

}  // namespace tollmark::preview::spot_inks
