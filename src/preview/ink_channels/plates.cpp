/*
 * Splits one page into single-page PDFs by ink and turns their rendered pictures into plates.
 * plate_documents opens the file anew for every plate, because hiding inks and patching colour
 * spaces alter the open document and must not leak into the next plate. For a channel it runs
 * PlateWalker over the page, whose verdict decides colour space by colour space what may paint,
 * then recolours the resources and saves the page. The caller renders those bytes and hands the
 * picture to plate_from_render under the same name.
 */
#include "preview/ink_channels/plates.hpp"

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cmath>
#include <set>

#include "pdf/qpdf_io.hpp"
#include "preview/patch_spaces.hpp"
#include "preview/render/upright_page.hpp"
#include "preview/spot_inks/visible_inks.hpp"

namespace tollmark::preview::ink_channels {

using spot_inks::SpacePtr;
using spot_inks::Verdict;

PlateWalker::PlateWalker(QPDF& pdf, const std::vector<std::string>& hidden_inks, bool rewrite)
    : Walker(pdf, hidden_inks, rewrite) {
  skip_chunks_ = false;  // device colour in chunks without spot colour must go too
}

Verdict PlateWalker::verdict(const SpacePtr& sp, const std::vector<double>* values) {
  if (!sp) return Verdict::keep();
  const std::string& kind = sp->kind;
  if (kind == "dev" || kind == "other") return Verdict::hide();
  if (kind == "indexed") {
    if (!sp->base || sp->base->kind == "dev" || sp->base->kind == "other") return Verdict::hide();
    // The base is judged without values, because an indexed colour's operand is a palette position
    // and not a tint. A base that is only partly hidden counts as kept.
    return verdict(sp->base).is_hide() ? Verdict::hide() : Verdict::keep();
  }
  if (kind == "sep") {
    const std::string name = sp->names.empty() ? std::string() : sp->names[0];
    return (spot_inks::is_process(name) || hidden().count(name)) ? Verdict::hide() : Verdict::keep();
  }
  if (kind == "devn") {
    std::vector<int> hid, rest;
    for (size_t i = 0; i < sp->names.size(); ++i) {
      const auto& n = sp->names[i];
      if (hidden().count(n) || spot_inks::is_process(n))
        hid.push_back(static_cast<int>(i));
      else if (n != "None")
        rest.push_back(static_cast<int>(i));
    }
    // "None" components are in neither list. With names {A, B, None} and A hidden, hid is {0} and
    // rest is {1}, giving zero({0}); without B, rest is empty and the whole paint is hidden.
    if (hid.empty()) return Verdict::keep();
    if (rest.empty()) return Verdict::hide();
    // Tints can be matched to names only when the counts agree. If every remaining ink has a tint
    // near zero, the paint would lay down none of the wanted ink, so it is hidden whole.
    if (values && !values->empty() && values->size() == sp->names.size()) {
      bool all_zero = true;
      for (int i : rest)
        if (std::fabs((*values)[static_cast<size_t>(i)]) >= spot_inks::TINT_EPSILON) all_zero = false;
      if (all_zero) return Verdict::hide();
    }
    return Verdict::zero(std::move(hid));
  }
  return Walker::verdict(sp, values);
}

namespace {

struct OpenDoc {
  QPDF pdf;
  explicit OpenDoc(const std::filesystem::path& path) {
    pdf::open_pdf(pdf, path);
  }
};

}  // namespace

std::vector<PlateDocument> plate_documents(const std::filesystem::path& pdf_path, int page_index,
                                           const std::vector<std::string>& page_inks, const ChannelInks& channels) {
  std::vector<PlateDocument> documents;
  std::set<std::string> channel_inks;
  for (const auto& [type, names] : channels) channel_inks.insert(names.begin(), names.end());
  {
    OpenDoc doc(pdf_path);
    if (!channel_inks.empty())
      spot_inks::hide_inks(doc.pdf, page_index, std::vector<std::string>(channel_inks.begin(), channel_inks.end()));
    documents.push_back({"cmyk", single_page_bytes(doc.pdf, page_index), true});
  }
  for (const char* channel : CHANNELS) {
    auto it = channels.find(channel);
    if (it == channels.end() || it->second.empty()) continue;
    const std::set<std::string> inks(it->second.begin(), it->second.end());
    std::vector<std::string> hidden;
    // page_inks must name every ink of the page, since one missing there is not hidden. With page
    // inks Gold, White and Gloss, the white plate hides Gold and Gloss.
    for (const auto& ink : page_inks)
      if (!inks.count(ink)) hidden.push_back(ink);
    OpenDoc doc(pdf_path);
    // An index outside the file throws std::out_of_range; a negative one turns into a huge size_t
    // and throws too.
    auto page = doc.pdf.getAllPages().at(static_cast<size_t>(page_index));
    PlateWalker walker(doc.pdf, hidden, true);
    walker.process_page(page);
    SeenObjects seen;
    // Comes after the walk, so that the walker judges the colour spaces as the file defines them.
    patch_spaces(doc.pdf, page.getKey("/Resources"), NamedInks(inks), seen, 0);
    documents.push_back({channel, single_page_bytes(doc.pdf, page_index), false});
  }
  return documents;
}

Image plate_from_render(const std::string& name, const Bitmap& picture) {
  const size_t n = static_cast<size_t>(picture.width) * picture.height;
  if (name == "cmyk") {
    Image out(picture.width, picture.height, 4, 255);
    for (size_t i = 0; i < n; ++i) {
      // Pixels are read as tightly packed, with no padding at the ends of rows.
      const uint8_t* p = picture.pixels.data() + i * picture.channels;
      uint8_t* q = out.pixels.data() + i * 4;
      if (picture.channels >= 3) {
        q[0] = p[0], q[1] = p[1], q[2] = p[2];
      } else {
        q[0] = q[1] = q[2] = p[0];
      }
      q[3] = picture.channels == 4 ? p[3] : 255;
    }
    return out;
  }
  Image out(picture.width, picture.height, 1);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = picture.pixels.data() + i * picture.channels;
    int grey = p[0];
    // The weights add up to 1, so grey stays within 0 to 255. Pure red gives 76 and thus a
    // coverage of 179; white gives 0 and black 255.
    if (picture.channels >= 3) grey = static_cast<int>(std::lround(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]));
    out.pixels[i] = static_cast<uint8_t>(255 - std::min(255, grey));
  }
  return out;
}

}  // namespace tollmark::preview::ink_channels
