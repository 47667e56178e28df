#pragma once
// Reading the files of the printer's operator software (HMI) and of the ink system. They are only
// ever read: never written, moved, locked or deleted. The HMI may be writing a file while we read
// it, so every read is a stable read (same size and modification time before and after, as many
// bytes as the size). Paths are the Windows texts of the HMI paths record, opened through
// platform::local_path. XML is parsed with DTDs and entities off. Safe from any thread.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "platform/file_system.hpp"
#include "util/json.hpp"

namespace tollmark::hmi {

inline constexpr int HMI_READ_TRIES = 4;

// How a retry waits between attempts, in seconds; empty: the calling thread sleeps. Tests pass
// their own to see the waits (and to change the file in between).
using RetryWait = std::function<void(double seconds)>;
void wait_before_retry(const RetryWait& wait, double seconds);

// The whole file, or nullopt when it does not exist (at once, no wait) or no consistent read
// succeeded within HMI_READ_TRIES attempts (waits of 0.1, 0.2 and 0.3 s between them).
std::optional<std::string> read_stable(platform::FileSystem& files, std::string_view path, const RetryWait& wait = {});

// A parsed XML document. root() is its document element.
struct XmlDoc {
  pugi::xml_document doc;
  pugi::xml_node root() const { return doc.document_element(); }
};

// Bytes parsed as XML (the encoding from its byte-order mark or declaration); null when the bytes
// are not well-formed or hold no element. `error` (when given) receives the parser's message.
std::unique_ptr<XmlDoc> parse_xml(std::string_view data, std::string* error = nullptr);

// Every element named `tag` in `node` itself and its descendants, in document order.
template <class Fn>
void for_each_named(const pugi::xml_node& node, const char* tag, Fn&& fn) {
  if (!node) return;
  if (node.type() == pugi::node_element && std::string_view(node.name()) == tag) fn(node);
  for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element) for_each_named(n, tag, fn);
}

// The first element named `tag` in `node` and its descendants (document order), or an empty node.
pugi::xml_node first_named(const pugi::xml_node& node, const char* tag);

// The element's own text: the character data before its first child element; nullopt when none.
std::optional<std::string> element_text(const pugi::xml_node& node);

// Attribute names lower-cased to their texts; of two names that differ only in case the later wins.
std::map<std::string, std::string> xml_attrs(const pugi::xml_node& node);

// "true"/"1" -> true, "false"/"0" -> false (trimmed, any case); anything else nullopt.
std::optional<bool> xml_flag(const std::optional<std::string>& value);

// A source record {key, path, mtime (UTC "%Y-%m-%dT%H:%M:%SZ" or null), read}.
Json source_record(platform::FileSystem& files, const std::string& key, const std::string& path, bool read);

}  // namespace tollmark::hmi
