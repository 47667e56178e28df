/*
 * Decides whether a manifest may be acted on and reads the release out of it. The checks go from
 * the outside in: key, size limit, shape of the envelope, signature over the inner text, and last
 * the inner JSON and its fields. The first check that fails ends the run through refuse(), so a
 * result carries either a release or a code with its message. Nothing is kept between calls, so a
 * fetched manifest and one read back from the staging folder are judged alike.
 */
#include "setup/updates/release_manifest.hpp"

#include <openssl/evp.h>

#include <memory>

#include "platform/http_client.hpp"
#include "setup/update_staging.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace tollmark::setup {
namespace {

ManifestCheck refuse(std::string code, std::string error) {
  ManifestCheck c;
  c.code = std::move(code);
  c.error = std::move(error);
  return c;
}

// The version goes into a file name, and parse_version lets a tag hold anything, so the characters
// are checked as well: "2.1.0-beta1" passes, while "2.1.0-a/b" parses but is refused here.
bool version_text_ok(const std::string& v) {
  if (v.empty() || v.size() > 40 || !parse_version(v)) return false;
  for (char c : v)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  return true;
}

bool hex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

bool ed25519_verify(std::string_view key, std::string_view data, std::string_view signature) {
  if (key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

ManifestCheck check_release_manifest(std::string_view envelope, const std::string& public_key_b64) {
  auto key = util::base64_decode(util::trim(public_key_b64));
  if (!key || key->size() != 32) return refuse("update_no_key", "No release key is configured");
  if (envelope.size() > RELEASE_MANIFEST_MAX_BYTES) return refuse("update_bad_manifest", "The release manifest is too large");
  auto outer = util::lenient_parse(envelope);
  if (!outer || !outer->is_object() || !(*outer)["manifest"].is_string() || !(*outer)["sig"].is_string())
    return refuse("update_bad_manifest", "The release manifest is not in the expected form");
  // This string is verified as it stands and parsed only afterwards: JSON written out anew could
  // differ in spacing or key order and no longer match the signature.
  std::string text = (*outer)["manifest"].get<std::string>();
  auto sig = util::base64_decode((*outer)["sig"].get<std::string>());
  if (!sig || !ed25519_verify(*key, text, *sig))
    return refuse("update_bad_signature", "The release manifest's signature does not check");
  auto m = util::lenient_parse(text);
  if (!m || !m->is_object()) return refuse("update_bad_manifest", "The release manifest is not a JSON object");
  Release r;
  const Json& doc = *m;
  r.version = util::get_text(doc, "version");
  r.url = util::get_text(doc, "url");
  // Lower-cased before hex64 looks at it, so a digest in capitals is accepted and later compares
  // as plain text.
  r.sha256 = util::to_lower(util::get_text(doc, "sha256"));
  r.notes = util::get_text(doc, "notes");
  Json size = util::get_or(doc, "size");
  if (!version_text_ok(r.version)) return refuse("update_bad_manifest", "The release manifest names no valid version");
  if (!platform::parse_http_url(r.url)) return refuse("update_bad_manifest", "The release manifest names no valid installer address");
  if (!hex64(r.sha256)) return refuse("update_bad_manifest", "The release manifest names no valid SHA-256");
  // A negative, fractional or quoted size fails the first test, before get<uint64_t> could convert
  // it or throw; exactly 2 GiB still passes.
  if (!size.is_number_unsigned() || size.get<uint64_t>() == 0 || size.get<uint64_t>() > INSTALLER_MAX_BYTES)
    return refuse("update_bad_manifest", "The release manifest names no valid size");
  r.size = size.get<uint64_t>();
  ManifestCheck ok;
  ok.release = std::move(r);
  return ok;
}

}  // namespace tollmark::setup
