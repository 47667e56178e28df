#pragma once
// Content-stream text as the ink walker sees it: instructions parsed by QPDF (an inline image
// BI ... ID ... EI folded into one "INLINE IMAGE" instruction whose operand is its dictionary) and
// written back as content-stream text.
//
// Instructions keep a view of the bytes they were parsed from, so the buffer passed to
// parse_content must outlive them; an instruction that is written back unchanged is copied byte for
// byte. Not shared between threads.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>
#include <string_view>
#include <vector>

namespace tollmark::preview::spot_inks {

inline constexpr std::string_view INLINE_IMAGE_OP = "INLINE IMAGE";

struct Instruction {
  std::string op;  // empty for operands left over at the end of the content
  std::vector<QPDFObjectHandle> operands;
  std::string_view source;  // the original bytes; empty for an instruction made by the walker
};

// Parses `data` as content-stream text, through a scratch stream made in `pdf`. Throws on any
// failure of QPDF's parser and on an inline image that does not end.
std::vector<Instruction> parse_content(QPDF& pdf, std::string_view data);

// Content-stream text of the instructions, one per line.
std::string unparse_content(const std::vector<Instruction>& instructions);

// A new instruction (no source bytes).
Instruction make_instruction(std::string op, std::vector<QPDFObjectHandle> operands = {});

// The decoded data of a stream; for a page (or any dictionary), the decoded data of its /Contents
// stream or streams, joined with one line feed. Throws when a stream cannot be decoded.
std::string content_bytes(QPDFObjectHandle obj);

}  // namespace tollmark::preview::spot_inks
