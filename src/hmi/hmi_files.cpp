/*
 * Reads files that another program may be rewriting, and holds the XML helpers for what was read.
 * read_stable brackets each read with two status looks and accepts the data only when they agree;
 * parse_xml builds a document from bytes, and the helpers below it pick elements, texts and
 * attributes out of its nodes. Nodes are handles into an XmlDoc, so that object must outlive them.
 */
#include "hmi/hmi_files.hpp"

#include <chrono>
#include <thread>

#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::hmi {

namespace {

struct Look {
  uint64_t size = 0;
  std::filesystem::file_time_type mtime{};
  bool operator==(const Look&) const = default;
};

enum class Outcome { ok, missing, failed };

Outcome outcome_of(const std::error_code& ec) {
  if (!ec) return Outcome::ok;
  return platform::names_nothing(ec) ? Outcome::missing : Outcome::failed;
}

// look is filled even when the status call failed, so it means something only with Outcome::ok.
Outcome status_of(platform::FileSystem& files, const std::filesystem::path& path, Look& look) {
  platform::FileStatus st;
  const Outcome o = outcome_of(files.status(path, st));
  look.size = st.size;
  look.mtime = st.write_time;
  return o;
}

}  // namespace

void wait_before_retry(const RetryWait& wait, double seconds) {
  if (wait)
    wait(seconds);
  else
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::optional<std::string> read_stable(platform::FileSystem& files, std::string_view path, const RetryWait& wait) {
  const std::filesystem::path local = platform::local_path(path);
  for (int attempt = 0; attempt < HMI_READ_TRIES; ++attempt) {
    Look before, after;
    std::string data;
    Outcome o = status_of(files, local, before);
    if (o == Outcome::ok) o = outcome_of(platform::read_whole_file(files, local, data));
    if (o == Outcome::ok) o = status_of(files, local, after);
    // A file that vanishes during any of the three steps counts as missing and ends the attempts;
    // other errors are retried.
    if (o == Outcome::missing) return std::nullopt;
    // Comparing times catches a rewrite of the same length, and the byte count catches a read that
    // got less than the file holds.
    if (o == Outcome::ok && before == after && data.size() == after.size) return data;
    if (attempt + 1 < HMI_READ_TRIES) wait_before_retry(wait, (attempt + 1) / 10.0);
  }
  return std::nullopt;
}

std::unique_ptr<XmlDoc> parse_xml(std::string_view data, std::string* error) {
  auto doc = std::make_unique<XmlDoc>();
  // Only the XML escapes are expanded; no document type declaration is processed.
  const auto res = doc->doc.load_buffer(data.data(), data.size(), pugi::parse_default, pugi::encoding_auto);
  if (!res) {
    if (error) *error = std::string(res.description()) + " at offset " + std::to_string(res.offset);
    return nullptr;
  }
  if (!doc->root()) {
    if (error) *error = "no root element";
    return nullptr;
  }
  return doc;
}

pugi::xml_node first_named(const pugi::xml_node& node, const char* tag) {
  pugi::xml_node found;
  bool done = false;
  // for_each_named cannot stop early, so done keeps later matches from replacing the first.
  for_each_named(node, tag, [&](const pugi::xml_node& n) {
    if (!done) found = n, done = true;
  });
  return found;
}

std::optional<std::string> element_text(const pugi::xml_node& node) {
  std::string text;
  bool any = false;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    // An element holding "x", then a child, then "y" gives "x". An empty CDATA section gives empty
    // text rather than nullopt.
    if (c.type() == pugi::node_element) break;
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      text += c.value();
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return text;
}

std::map<std::string, std::string> xml_attrs(const pugi::xml_node& node) {
  std::map<std::string, std::string> out;
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    out[util::to_lower(a.name())] = a.value();
  return out;
}

std::optional<bool> xml_flag(const std::optional<std::string>& value) {
  // A missing value becomes empty text and so stays unknown instead of turning into false.
  const std::string v = util::to_lower(util::trim(value.value_or("")));
  if (v == "true" || v == "1") return true;
  if (v == "false" || v == "0") return false;
  return std::nullopt;
}

Json source_record(platform::FileSystem& files, const std::string& key, const std::string& path, bool read) {
  Json out = Json::object();
  out["key"] = key;
  out["path"] = path;
  platform::FileStatus st;
  // status returns an error code, so the negation means success. The read flag is the caller's
  // word and is not checked against it.
  if (!files.status(platform::local_path(path), st)) {
    out["mtime"] = util::format_utc_iso(platform::epoch_seconds(st.write_time));
  } else {
    out["mtime"] = nullptr;
  }
  out["read"] = read;
  return out;
}

}  // namespace tollmark::hmi
