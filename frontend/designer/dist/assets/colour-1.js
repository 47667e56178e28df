// The editor's printer colours: the printer's facts (name, model, whether its RIP runs, its inks),
// the designer presets' profiles, starting on the preset that stands for the printer, their
// pass-through flag, and ink swatches shown through the preset's screen table (the printer
// profile, or the generic formula).
(function () {
  "use strict";
  var page = window.DesignerPage;
  var $ = page.$, say = page.say, t = page.t;
  var profiles = [];
  // [key, English name, C, M, Y, K]
  var SWATCHES = [["cyan", "Cyan", 255, 0, 0, 0], ["magenta", "Magenta", 0, 255, 0, 0], ["yellow", "Yellow", 0, 0, 255, 0],
                  ["black", "Black", 0, 0, 0, 255], ["red", "Red", 0, 255, 255, 0], ["rich_black", "Rich black", 128, 128, 128, 255],
                  ["paper", "Paper", 0, 0, 0, 0]];

  // The screen colour of an ink mix, from the nearest grid point of the table.
  function screenColour(table, bytes, c, m, y, k) {
    var n = table.grid;
    function step(v) { return Math.round(v * (n - 1) / 255); }
    var p = ((step(c) * n + step(m)) * n + step(y)) * n + step(k);
    return "rgb(" + bytes.charCodeAt(3 * p) + "," + bytes.charCodeAt(3 * p + 1) + "," + bytes.charCodeAt(3 * p + 2) + ")";
  }

  function showTable(id) {
    return page.fetchJson("/api/designer/profiles/" + encodeURIComponent(id) + "/lut").then(function (table) {
      var bytes = atob(table.data);
      var box = $("swatches");
      box.textContent = "";
      SWATCHES.forEach(function (s) {
        var sw = document.createElement("span");
        sw.className = "swatch";
        sw.style.cssText = "display:inline-block;min-width:5em;padding:1.5em .4em .2em;margin:0 .3em .3em 0;" +
          "border:1px solid #888;font-size:.8em;text-shadow:0 0 2px #fff";
        var name = t("designer_swatch_" + s[0], s[1]);
        sw.title = name;
        sw.textContent = name;
        sw.style.background = screenColour(table, bytes, s[2], s[3], s[4], s[5]);
        box.appendChild(sw);
      });
      $("profile-facts").textContent = table.profile.name;
    });
  }

  function choose() {
    var p = profiles.find(function (x) { return x.id === $("profile-choice").value; });
    if (!p) return showTable("generic").catch(function (e) { say(e.message); });
    $("pass-through").checked = p.pass_through;
    return showTable(p.id).then(function () {
      if (p.generic) $("profile-facts").textContent += " (" + noteText(p.note) + ")";
      else $("profile-facts").textContent = p.icc.description + " (" + p.icc.file + ")";
    }).catch(function (e) { say(e.message); });
  }

  // Why a preset has no printer profile, in words (the server gives a code).
  var NOTES = {
    no_onyx: "no RIP settings for this preset", no_reference: "the RIP settings name no profile",
    not_found: "the profile the RIP names is missing", not_cmyk: "the profile the RIP names is not a CMYK printer profile"
  };
  function noteText(code) { return t("designer_icc_" + code, NOTES[code] || t("designer_icc_unknown", "no printer profile")); }

  function showPrinter(facts) {
    var primer = facts.primer_source === "hmi"
      ? t("designer_primer_hmi", "as the HMI reports it ({state})", { state: t("hmi_primer_" + facts.primer_state, String(facts.primer_state)) })
      : t("designer_primer_model", "as the model has it");
    var line = t("designer_printer_line", "Printer {name}{model}, RIP {rip}. Inks: {inks}; primer {primer}.", {
      name: facts.name, model: facts.model ? " (" + facts.model + ")" : "",
      rip: facts.online ? t("designer_rip_running", "running") : t("designer_rip_not_running", "not running"),
      inks: facts.inks.join(" "), primer: primer
    });
    $("printer-facts").textContent = line;
  }

  // The printer's facts do not hold up the profiles: without them the choice starts on the first.
  var printer = page.ready.then(function () { return page.fetchJson("/api/designer/printer"); }).then(function (facts) {
    showPrinter(facts);
    return facts;
  }).catch(function (e) {
    say(e.message);
    return null;
  });

  Promise.all([page.fetchJson("/api/designer/profiles"), printer]).then(function (got) {
    var facts = got[1];
    profiles = got[0].profiles;
    var sel = $("profile-choice");
    profiles.forEach(function (p) {
      var o = document.createElement("option");
      o.value = p.id;
      o.textContent = p.name + (p.generic ? " (" + t("designer_generic_colours", "generic colours") + ")" : "");
      sel.appendChild(o);
    });
    if (facts && profiles.some(function (p) { return p.id === facts.profile_id; })) sel.value = facts.profile_id;
    $("pass-through").disabled = profiles.length === 0;
    return choose();
  }).catch(function (e) { say(e.message); });

  $("profile-choice").addEventListener("change", choose);
  $("pass-through").addEventListener("change", function () {
    var id = $("profile-choice").value;
    page.fetchJson("/api/designer/profiles/" + encodeURIComponent(id), {
      method: "PUT", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ pass_through: $("pass-through").checked })
    }).then(function (p) {
      profiles = profiles.map(function (x) { return x.id === p.id ? p : x; });
    }).catch(function (e) { say(e.message); });
  });
})();
