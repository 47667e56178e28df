#pragma once
// The content streams of a page, each as its text, in order.
#include <qpdf/QPDFObjectHandle.hh>

#include <string>
#include <vector>

namespace tollmark::test {

inline std::vector<std::string> content_streams(QPDFObjectHandle page) {
  std::vector<std::string> out;
  auto c = page.getKey("/Contents");
  for (auto& s : c.isArray() ? c.getArrayAsVector() : std::vector<QPDFObjectHandle>{c}) {
    auto b = s.getStreamData();
    out.emplace_back(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
  }
  return out;
}

}  // namespace tollmark::test
