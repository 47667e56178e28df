#pragma once
// Signed release manifests from the maker's server. The file is a JSON object {"manifest": text,
// "sig": base64}: `sig` is the Ed25519 signature of the exact bytes of `manifest`, which is itself a
// JSON object {"version", "url", "sha256", "size", "notes"} naming the installer, its SHA-256 and
// its size. Nothing of a manifest is used before its signature has been checked. Safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tollmark::setup {

constexpr size_t RELEASE_MANIFEST_MAX_BYTES = 65536;
constexpr uint64_t INSTALLER_MAX_BYTES = 2ull << 30;

struct Release {
  std::string version;  // checked: parses as a version, only [0-9A-Za-z.-]
  std::string url;      // the installer's http(s) address
  std::string sha256;   // 64 lower-case hex digits
  uint64_t size = 0;
  std::string notes;
};

struct ManifestCheck {
  std::optional<Release> release;
  std::string code;   // why not, for the front end: update_bad_manifest, update_bad_signature, update_no_key
  std::string error;  // the same in English
};

// Checks `envelope` (the file's text) against `public_key_b64` (the base64 of a raw 32-byte Ed25519
// key) and reads the release it names.
ManifestCheck check_release_manifest(std::string_view envelope, const std::string& public_key_b64);

// True when `signature` is the Ed25519 signature of `data` under the raw public key `key`.
bool ed25519_verify(std::string_view key, std::string_view data, std::string_view signature);

}  // namespace tollmark::setup
