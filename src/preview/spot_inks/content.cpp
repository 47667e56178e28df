/*
 * Splits content-stream text into instructions and joins instructions back into text.
 * parse_content copies the text into a scratch stream and lets QPDF push its tokens to Collector,
 * which gathers operands until an operator arrives and then emits one Instruction with a view into
 * the caller's bytes. BI switches Collector to a second state that lasts until EI. unparse_content
 * prefers those views and builds text from operands where there is none.
 */
#include "preview/spot_inks/content.hpp"

#include <qpdf/Buffer.hh>

#include <stdexcept>

namespace tollmark::preview::spot_inks {

namespace {

class Collector final : public QPDFObjectHandle::ParserCallbacks {
 public:
  Collector(std::string_view data, std::vector<Instruction>& out) : data_(data), out_(out) {}

  void handleObject(QPDFObjectHandle obj, size_t offset, size_t length) override {
    if (in_image_) {
      handle_image_part(obj, offset, length);
      return;
    }
    if (obj.isOperator()) {
      std::string op = obj.getOperatorValue();
      if (op == "BI") {
        in_image_ = true;
        // Operands still pending when BI arrives pull the image's start back to the first of them,
        // so no source byte is lost.
        image_start_ = pending_.empty() ? offset : start_;
        image_dict_ = QPDFObjectHandle::newDictionary();
        image_items_.clear();
        seen_id_ = false;
        return;
      }
      // Must be settled before pending_ is moved from: start_ counts only while operands are
      // waiting, otherwise the instruction starts at its operator.
      size_t from = pending_.empty() ? offset : start_;
      out_.push_back(Instruction{std::move(op), std::move(pending_), slice(from, offset + length)});
      pending_.clear();
      return;
    }
    if (pending_.empty()) start_ = offset;
    pending_.push_back(obj);
    end_ = offset + length;
  }

  void handleEOF() override {
    if (in_image_) throw std::runtime_error("inline image without its end");
    if (!pending_.empty()) out_.push_back(Instruction{"", std::move(pending_), slice(start_, end_)});
    pending_.clear();
  }

 private:
  void handle_image_part(QPDFObjectHandle obj, size_t offset, size_t length) {
    if (obj.isOperator()) {
      const std::string op = obj.getOperatorValue();
      if (op == "ID") {
        seen_id_ = true;
        // Entries are taken as key and value pairs. An odd last item is dropped, a pair whose key
        // is not a name is skipped, and a repeated key keeps its last value.
        for (size_t i = 0; i + 1 < image_items_.size(); i += 2)
          if (image_items_[i].isName()) image_dict_.replaceKey(image_items_[i].getName(), image_items_[i + 1]);
        return;
      }
      if (op == "EI" && seen_id_) {
        // Any operands that stood before BI stay with the image's source bytes.
        pending_.clear();
        out_.push_back(Instruction{std::string(INLINE_IMAGE_OP), {image_dict_}, slice(image_start_, offset + length)});
        in_image_ = false;
        return;
      }
      throw std::runtime_error("unexpected operator inside an inline image");
    }
    // Objects that arrive after ID are image data; they reach the output through the source slice,
    // not through the dictionary.
    if (!seen_id_) image_items_.push_back(obj);
  }

  // Clamps both ends, so substr cannot throw: with 10 bytes of data, a slice from 8 to 12 yields
  // bytes 8 and 9.
  std::string_view slice(size_t from, size_t to) const {
    if (to > data_.size()) to = data_.size();
    if (from > to) from = to;
    return data_.substr(from, to - from);
  }

  std::string_view data_;
  std::vector<Instruction>& out_;
  std::vector<QPDFObjectHandle> pending_;
  size_t start_ = 0, end_ = 0;
  bool in_image_ = false, seen_id_ = false;
  size_t image_start_ = 0;
  QPDFObjectHandle image_dict_;
  std::vector<QPDFObjectHandle> image_items_;
};

}  // namespace

std::vector<Instruction> parse_content(QPDF& pdf, std::string_view data) {
  std::vector<Instruction> out;
  auto scratch = QPDFObjectHandle::newStream(&pdf, std::string(data));
  Collector collector(data, out);
  try {
    scratch.parseAsContents(&collector);
  } catch (...) {
    scratch.replaceStreamData("", QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    throw;
  }
  // The scratch stream stays in the document's object table, unreferenced; drop its data.
  scratch.replaceStreamData("", QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  return out;
}

Instruction make_instruction(std::string op, std::vector<QPDFObjectHandle> operands) {
  return Instruction{std::move(op), std::move(operands), {}};
}

std::string unparse_content(const std::vector<Instruction>& instructions) {
  std::string out;
  for (const auto& ins : instructions) {
    // The source bytes win over the operands, so editing the operands of a parsed instruction
    // changes nothing here; replace it through make_instruction instead.
    if (!ins.source.empty()) {
      out.append(ins.source);
    } else {
      for (auto operand : ins.operands) {
        out += operand.unparseBinary();
        out += ' ';
      }
      out += ins.op;
    }
    out += '\n';
  }
  return out;
}

std::string content_bytes(QPDFObjectHandle obj) {
  auto decoded = [](QPDFObjectHandle stream) {
    if (!stream.isStream()) throw std::runtime_error("content is not a stream");
    auto buf = stream.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  };
  if (obj.isStream()) return decoded(obj);
  if (!obj.isDictionary() || !obj.hasKey("/Contents")) return {};
  auto contents = obj.getKey("/Contents");
  if (contents.isNull()) return {};
  if (contents.isArray()) {
    std::string out;
    int n = contents.getArrayNItems();
    for (int i = 0; i < n; ++i) {
      // The line feed keeps the last token of one stream from fusing with the first of the next,
      // as "q" and "Q" would into "qQ".
      if (i > 0) out += '\n';
      out += decoded(contents.getArrayItem(i));
    }
    return out;
  }
  return decoded(contents);
}

}  // namespace tollmark::preview::spot_inks
