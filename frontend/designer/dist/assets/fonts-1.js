// The editor's font list: the catalogue by source, a font's file opens by its id, and uploads of
// TTF and OTF files.
(function () {
  "use strict";
  var page = window.DesignerPage;
  var $ = page.$, say = page.say, cell = page.cell;

  // What a font's licence allows, in words (the catalogue gives a code).
  var EMBEDDING = { bitmap_only: "bitmaps only", preview_print: "preview and print only", restricted: "restricted licence",
                    editable: "editable", installable: "installable" };
  function embeddingText(code) {
    return EMBEDDING[code] ? page.t("designer_embedding_" + code, EMBEDDING[code]) : page.t("designer_embedding_restricted", EMBEDDING.restricted);
  }

  function loadFonts() {
    var source = $("font-source").value;
    var url = "/api/designer/fonts" + (source ? "?source=" + encodeURIComponent(source) : "");
    return page.fetchJson(url).then(function (data) {
      var body = $("font-rows");
      body.textContent = "";
      data.fonts.forEach(function (f) {
        var tr = document.createElement("tr");
        cell(tr, f.family);
        cell(tr, f.style + (f.italic && !/italic|oblique/i.test(f.style) ? " (" + page.t("designer_font_italic", "italic") + ")" : ""));
        cell(tr, f.weight);
        cell(tr, f.scripts.join(", "));
        cell(tr, f.source === "folder" ? page.t("designer_designer_fonts", "Designer fonts") : page.t("designer_font_installed", "Installed"));
        var use = cell(tr, "");
        if (f.available) {
          var a = document.createElement("a");
          a.href = "/designer/font/" + f.id;
          a.textContent = page.t("designer_file", "File");
          use.appendChild(a);
        } else {
          use.textContent = page.t("designer_font_not_embeddable", "Not embeddable ({reason})", { reason: embeddingText(f.embedding) });
        }
        body.appendChild(tr);
      });
    }).catch(function (e) { say(e.message); });
  }

  $("font-source").addEventListener("change", loadFonts);
  $("font-upload").addEventListener("submit", function (ev) {
    ev.preventDefault();
    var file = $("font-file").files[0];
    if (!file) return;
    page.fetchJson("/api/designer/fonts", { method: "POST", headers: { "Content-Type": "application/octet-stream" }, body: file })
      .then(function (data) {
        say(data.stored ? page.t("designer_font_added", "Font added: {name}", { name: data.font.full_name })
                          : page.t("designer_font_known", "Already available: {name}", { name: data.font.full_name }));
        $("font-file").value = "";
        return loadFonts();
      }).catch(function (e) { say(e.message); });
  });

  page.ready.then(loadFonts);
})();
