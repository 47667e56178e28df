/*
 * Runs headless Chromium against a server on loopback and returns the DOM it prints. A script
 * built by page_driver, served in the page, leaves its outcome in a body attribute, and
 * dom_attribute reads that outcome back out of the dumped text.
 */
#include "support/headless_browser.hpp"

#include <filesystem>
#include <vector>

#include "support/temp_dir.hpp"

namespace tollmark::test {

std::string chromium_path() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (std::filesystem::exists(p)) return p;
  return {};
}

namespace {

// A browser run that did not end well (it crashed or hung, as Chromium now and then does on a
// loaded machine) is run again, in a fresh profile, this many times in all.
constexpr int BROWSER_RUNS = 3;

platform::CommandResult dump_dom_once(int port, const std::string& path, int budget_ms, int window_width,
                                      int window_height) {
  // Made anew on each call, so a repeated run never starts from the profile a crashed one left,
  // and declared here so that it outlives the browser using it.
  TempDir profile("tm-chromium");
  platform::RunOptions o;
  // Real seconds for one run, apart from budget_ms, which is the page's virtual time.
  o.timeout_s = 60;
  std::vector<std::string> args{chromium_path(), "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                                "--no-first-run", "--user-data-dir=" + profile.path().string(),
                                "--virtual-time-budget=" + std::to_string(budget_ms)};
  // Both sizes must be positive: 800 by 0 passes no size at all.
  if (window_width > 0 && window_height > 0)
    args.push_back("--window-size=" + std::to_string(window_width) + "," + std::to_string(window_height));
  args.push_back("--dump-dom");
  args.push_back("http://127.0.0.1:" + std::to_string(port) + path);
  return platform::run_command(args, o);
}

}  // namespace

platform::CommandResult dump_dom(int port, const std::string& path, int budget_ms, int window_width,
                                 int window_height) {
  platform::CommandResult r;
  std::string earlier;
  for (int run = 1; run <= BROWSER_RUNS; ++run) {
    r = dump_dom_once(port, path, budget_ms, window_width, window_height);
    if (r.ok()) break;
    earlier += "browser run " + std::to_string(run) + " ended with exit code " + std::to_string(r.exit_code) +
               (r.timed_out ? " (timed out)" : "") + "\n";
  }
  // Only a failure of the last run reports the earlier ones; a success after two crashes returns
  // that run's result alone.
  if (!r.ok()) r.error = earlier + r.error;
  return r;
}

// `body` is pasted inside the function, so it sees the helpers; `attribute` and `status_id` land
// unescaped between single quotes and must hold none. A test that throws counts as not yet true.
// With `tries` 2, the fourth false test gives up, after three waits.
std::string page_driver(const std::string& body, const std::string& attribute, const std::string& status_id,
                        int tries) {
  return R"JS((function () {
  var $ = function (id) { return document.getElementById(id); };
  function done(text) { document.body.setAttribute(')JS" +
         attribute + R"JS(', text); }
  function waitFor(step, test, then) {
    var tries = 0;
    (function poll() {
      var ok = false;
      try { ok = test(); } catch (e) { ok = false; }
      if (ok) { then(); return; }
      if (tries++ > )JS" +
         std::to_string(tries) + R"JS() { done('failed at ' + step + ': ' + $(')JS" + status_id + R"JS(').textContent); return; }
      setTimeout(poll, 50);
    })();
  }
)JS" + body + "\n})();\n";
}

std::string dom_attribute(const std::string& dom, const std::string& name) {
  const auto at = dom.find(name + "=\"");
  if (at == std::string::npos) return {};
  // Skips the name, the equals sign and the opening quote: a six-letter name found at 10 has its
  // value from 18.
  const auto start = at + name.size() + 2;
  return dom.substr(start, dom.find('"', start) - start);
}

}  // namespace tollmark::test
