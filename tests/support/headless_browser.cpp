#include "support/headless_browser.hpp"

#include <filesystem>

#include "support/temp_dir.hpp"

namespace tollmark::test {

std::string chromium_path() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (std::filesystem::exists(p)) return p;
  return {};
}

platform::CommandResult dump_dom(int port, const std::string& path, int budget_ms) {
  TempDir profile("tm-chromium");
  platform::RunOptions o;
  o.timeout_s = 60;
  return platform::run_command({chromium_path(), "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                                "--no-first-run", "--user-data-dir=" + profile.path().string(),
                                "--virtual-time-budget=" + std::to_string(budget_ms), "--dump-dom",
                                "http://127.0.0.1:" + std::to_string(port) + path},
                               o);
}

std::string page_driver(const std::string& result_attribute, const std::string& status_id, int tries,
                        const std::string& steps) {
  return "(function () {\n"
         "  var $ = function (id) { return document.getElementById(id); };\n"
         "  function done(text) { document.body.setAttribute('" + result_attribute + "', text); }\n"
         "  function waitFor(step, test, then) {\n"
         "    var tries = 0;\n"
         "    (function poll() {\n"
         "      var ok = false;\n"
         "      try { ok = test(); } catch (e) { ok = false; }\n"
         "      if (ok) { then(); return; }\n"
         "      if (tries++ > " + std::to_string(tries) + ") { done('failed at ' + step + ': ' + $('" + status_id +
         "').textContent); return; }\n"
         "      setTimeout(poll, 50);\n"
         "    })();\n"
         "  }\n" +
         steps + "\n})();\n";
}

std::string dom_attribute(const std::string& dom, const std::string& name) {
  const auto at = dom.find(name + "=\"");
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 2;
  return dom.substr(start, dom.find('"', start) - start);
}

}  // namespace tollmark::test
