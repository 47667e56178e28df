// Presets tabs on the dashboard and the settings screens for media tabs, presets and profiles.
// Talks to /api/config, /api/tab-order, /api/rename-tab, /api/delete-tab, /api/create-media,
// /api/scan, /api/presets..., /api/profiles..., /api/media/<part>/seeds..., /api/hmi/status and
// /api/onyx-status.
(function () {
  "use strict";
  const root = document.getElementById("presets-panel");
  if (!root) return;
  const css = document.createElement("link");
  css.rel = "stylesheet";
  css.href = "/static/presets.css";
  document.head.appendChild(css);

  const T = (key, fallback) => (window.__i18n && window.__i18n[key]) || fallback || key;
  // A missing preset whose folder lies outside the RIP folder as it is now (the RIP folder was
  // changed) is said to be so: it takes no sends until it is in the RIP folder again.
  const pathKey = (s) => String(s || "").replace(/\\/g, "/").replace(/\/+$/, "").toLowerCase();
  const outsideRip = (p) => {
    const root = pathKey(cfg && cfg.onyx_root), folder = pathKey(p.folder);
    return !!root && !!folder && folder !== root && !folder.startsWith(root + "/");
  };
  // What the page says of a preset beside its name: a missing folder, a resolution the model does
  // not know, no resolution at all (it takes no PDF until one is set in the Presets section).
  const presetNotes = (p) => (p.missing ? " " + (outsideRip(p) ? T("dash_preset_outside_rip", "(not in the RIP folder)")
                                                                  : T("dash_preset_missing", "(folder missing)")) : "") +
    (p.unknown_resolution ? " " + T("dash_resolution_unknown").replace("{res}", p.unknown_resolution) : "") +
    (p.no_resolution && !p.missing ? " " + T("dash_preset_no_resolution_here") : "");
  let cfg = null;
  let activeTab = null;
  let hmiAlarm = null;

  function el(tag, attrs, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === "class") e.className = v;
      else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
      else if (v !== undefined && v !== null && v !== false) e.setAttribute(k, v === true ? "" : v);
    }
    for (const c of children.flat()) if (c !== null && c !== undefined) e.append(c.nodeType ? c : String(c));
    return e;
  }

  async function api(method, path, body) {
    const opts = { method, headers: {} };
    if (body !== undefined) {
      opts.headers["Content-Type"] = "application/json";
      opts.body = JSON.stringify(body);
    }
    const res = await fetch(path, opts);
    let data = null;
    try { data = await res.json(); } catch (e) { data = null; }
    if (!res.ok) {
      const err = new Error((data && data.error) || res.statusText);
      err.code = (data && data.code) || "";
      throw err;
    }
    return data;
  }

  // The message line `box` (the id of a section's own line, beside its form), else the panel's.
  function msgBox(box) {
    return (box && root.querySelector("#" + box)) || root.querySelector(".pp-msg:not([id])");
  }

  function say(text, box) {
    root.querySelectorAll(".pp-msg").forEach((m) => { m.textContent = ""; });
    const m = msgBox(box);
    if (m) m.textContent = text || "";
  }

  // Runs an action and reloads; what it says (its note, or a failure with the button of a next
  // step when the failure carries one: e.retry {id, label, act}) stands in the line `box`.
  async function run(fn, box) {
    say("", box);
    try {
      const note = await fn();
      await load();
      if (typeof note === "string") say(note, box);
      // The send form above offers the parts and presets as they are now.
      window.dispatchEvent(new Event("tm-presets-changed"));
    } catch (e) {
      say(e.message, box);
      const m = msgBox(box);
      if (e.retry && m) m.append(" ", el("button", { type: "button", id: e.retry.id, onclick: e.retry.act }, e.retry.label));
    }
  }

  const visible = (p) => !p.hidden;
  const tabsOf = (p) => p.assigned_categories || [];

  function tabNames() {
    const order = (cfg.tab_order || []).slice();
    for (const m of cfg.media_types || []) if (!order.includes(m)) order.push(m);
    return order;
  }

  function selectPreset(id) {
    let sel = cfg.selected_presets || [];
    if (cfg.multi_mode) sel = sel.includes(id) ? sel.filter((x) => x !== id) : sel.concat([id]);
    else sel = [id];
    run(() => api("POST", "/api/config", { selected_presets: sel }));
  }

  function renderTabs() {
    const tabs = tabNames();
    if (!tabs.includes(activeTab)) activeTab = tabs[0] || null;
    const bar = el("div", { class: "pp-tabs", role: "tablist" },
      tabs.map((t) => el("button", { class: "pp-tab" + (t === activeTab ? " active" : ""), role: "tab",
        onclick: () => { activeTab = t; render(); } }, t)));
    const sel = cfg.selected_presets || [];
    const list = el("div", { class: "pp-list" },
      cfg.presets.filter((p) => visible(p) && tabsOf(p).includes(activeTab)).map((p) =>
        el("button", { class: "pp-preset" + (sel.includes(p.id) ? " selected" : "") + (p.missing ? " missing" : ""),
          title: p.folder || "", onclick: () => selectPreset(p.id) },
          p.profile_name || p.name, el("span", { class: "pp-code" }, p.code || ""), p.resolution ? " " + p.resolution : "",
          presetNotes(p) ? el("span", { class: "pp-note" }, presetNotes(p)) : null)));
    if (!tabs.length) list.append(el("span", { class: "pp-status pp-no-parts" }, T("dash_no_parts_yet", "No parts yet.")));
    else if (!list.children.length) list.append(el("span", { class: "pp-status" }, T("dash_no_presets_in_tab", "No presets send to this part yet.")));
    const multi = el("label", {}, el("input", { type: "checkbox", checked: !!cfg.multi_mode,
      onchange: (e) => run(() => api("POST", "/api/config", { multi_mode: e.target.checked })) }),
      " " + T("dash_multi_select", "Select several"));
    return el("section", {}, bar, list, multi);
  }

  // The starter (seed) files of one part: the choice for its height, whether each is in the printer
  // folder, seeding, showing the folder or the part file, and moving one starter to the top.
  async function showSeeds(part, box) {
    const base = "/api/media/" + encodeURIComponent(part);
    const again = () => showSeeds(part, box).catch((e) => say(e.message, "pp-parts-msg"));
    const act = async (path, body) => {
      say("", "pp-parts-msg");
      try { await api("POST", base + path, body); } catch (e) { say(e.message, "pp-parts-msg"); }
      await again();
    };
    const data = await api("GET", base + "/seeds");
    box.replaceChildren();
    if (data.part_height_in === null) {
      box.append(el("p", { class: "pp-status" }, T("seeds_no_part", "No part file found in the printer folder.")));
    } else {
      box.append(el("p", {}, T("seeds_part_height", "Part height") + ": " + data.part_height_in + " in (" + data.part_file + ")"));
      box.append(el("table", {}, el("tbody", {}, Object.keys(data.selection).map((kind) => {
        const pick = data.selection[kind];
        return el("tr", {}, el("td", {}, kind), el("td", {}, pick.name || pick.reason),
          el("td", {}, T("seeds_status_" + data.status[kind], data.status[kind])),
          el("td", {}, pick.name ? el("button", { onclick: () => act("/bump-seed", { kind }) }, T("seeds_to_top", "To top")) : ""));
      }))));
    }
    box.append(el("div", { class: "pp-bar" },
      el("button", { onclick: () => act("/seeds", {}) }, T("seeds_seed", "Add starter files")),
      el("button", { onclick: () => confirm(T("seeds_force_confirm", "Replace differing files of the same names?")) && act("/seeds", { force: true }) },
        T("seeds_seed_force", "Replace starter files")),
      el("button", { onclick: () => act("/reveal", { what: "printer_folder" }) }, T("seeds_show_folder", "Show folder")),
      el("button", { onclick: () => act("/reveal", { what: "part_file" }) }, T("seeds_show_part_file", "Show part file"))));
  }

  function renderTabSettings() {
    const rows = tabNames().flatMap((t, i, all) => {
      const name = el("input", { type: "text", value: t });
      const seedBox = el("td", { colspan: "3", hidden: true });
      const seedRow = el("tr", {}, seedBox);
      const folder = (cfg.printer_folders || {})[t];
      return [el("tr", {},
        el("td", {}, name),
        el("td", { class: "pp-part-folder" }, folder || T("dash_part_no_printer_folder", "(no printer folder)")),
        el("td", {},
          el("button", { disabled: i === 0, onclick: () => run(() => api("PUT", "/api/tab-order", { order: move(all, i, -1) }), "pp-parts-msg") }, "\u2191"),
          el("button", { disabled: i === all.length - 1, onclick: () => run(() => api("PUT", "/api/tab-order", { order: move(all, i, 1) }), "pp-parts-msg") }, "\u2193"),
          el("button", { onclick: () => run(() => api("POST", "/api/rename-tab", { old: t, new: name.value }), "pp-parts-msg") }, T("btn_rename", "Rename")),
          el("button", { onclick: () => confirm(T("dash_confirm_delete_tab", "Delete this part?")) &&
            run(() => api("POST", "/api/delete-tab", { category: t }), "pp-parts-msg") }, T("btn_delete", "Delete")),
          el("button", { onclick: () => {
            seedBox.hidden = !seedBox.hidden;
            if (!seedBox.hidden) showSeeds(t, seedBox).catch((e) => say(e.message, "pp-parts-msg"));
          } }, T("seeds_button", "Starter files")))), seedRow];
    });
    const newName = el("input", { type: "text", id: "pp-part-name", placeholder: T("dash_media_name", "Name") });
    const newFolder = el("input", { type: "text", id: "pp-part-folder", placeholder: T("dash_printer_folder", "Printer folder") });
    const rotate = el("input", { type: "checkbox" });
    // The preset that sends to the new part, as the Next-steps card offers it: the one whose RIP
    // folder names the part, until the operator picks another.
    const sendable = cfg.presets.filter((p) => visible(p) && !p.missing);
    const pick = el("select", { id: "pp-part-preset", "aria-label": T("dash_next_link_preset", "Preset") },
      el("option", { value: "" }, "\u2014"),
      sendable.map((p) => el("option", { value: p.id }, window.tm.presetChoice(p))));
    let picked = false;
    pick.addEventListener("change", () => { picked = true; });
    newName.addEventListener("input", () => {
      if (picked) return;
      const named = presetNamingPart(sendable, newName.value);
      pick.value = named ? named.id : "";
    });
    // A printer folder that is not there yet is offered to be made.
    const createPart = (createFolder) => run(async () => {
      let made;
      try {
        if (!createFolder && await window.tm.folderMissingOnThisPc(newFolder.value)) {
          const missing = new Error(T("err_printer_folder_missing", "The printer folder {path} does not exist.")
            .replace("{path}", newFolder.value.trim()));
          missing.code = "folder_missing";
          throw missing;
        }
        made = await api("POST", "/api/create-media", { name: newName.value, isi_folder: newFolder.value,
          rotation: rotate.checked ? 2 : 0, create_folder: createFolder });
      } catch (e) {
        if (e.code === "folder_missing")
          e.retry = { id: "pp-create-folder", label: T("dash_create_folder", "Create the folder"), act: () => createPart(true) };
        throw e;
      }
      const part = (made && made.created && made.created[0] && made.created[0].name) || newName.value.trim();
      const preset = sendable.find((p) => p.id === pick.value);
      if (!preset) return T("dash_part_created", "Created: {part}.").replace("{part}", part);
      try {
        await api("POST", "/api/presets/" + encodeURIComponent(preset.id) + "/assign-multi", { tabs: [part] });
      } catch (e) {
        // The part is made; only the assignment was refused: both are said.
        await load();
        throw new Error(T("dash_part_created", "Created: {part}.").replace("{part}", part) + " " + e.message);
      }
      return T("dash_part_created_with_preset", "Created: {part}, sent to by {preset}.").replace("{part}", part).replace("{preset}", preset.name);
    }, "pp-parts-msg");
    const create = el("div", { class: "pp-bar" }, newName, newFolder,
      el("label", {}, el("span", {}, T("dash_next_link_preset", "Preset") + " "), pick),
      el("label", {}, rotate, " " + T("dash_rotate_180", "Rotate 180\u00b0")),
      el("button", { id: "pp-create-part", onclick: () => createPart(false) }, T("btn_create", "Create")));
    return el("details", { "data-section": "parts" }, el("summary", {}, T("dash_settings_tabs", "Parts")),
      el("table", {}, el("tbody", {}, rows)), create, el("div", { class: "pp-msg", id: "pp-parts-msg", role: "alert" }));
  }

  function move(list, i, d) {
    const out = list.slice();
    const [x] = out.splice(i, 1);
    out.splice(i + d, 0, x);
    return out;
  }

  function resolutionSelect(value) {
    return el("select", {}, el("option", { value: "" }, "\u2014"),
      cfg.res_options.map((r) => el("option", { value: r.key, selected: r.key === value }, r.label)));
  }

  function renderPresetSettings() {
    const tabs = tabNames();
    const rows = cfg.presets.map((p) => {
      const name = el("input", { type: "text", value: p.name || "" });
      const code = el("input", { type: "text", value: p.code_override || "", maxlength: 5, size: 5 });
      const res = resolutionSelect(p.resolution || "");
      const assign = el("select", { multiple: true, size: Math.min(4, Math.max(1, tabs.length)) },
        tabs.map((t) => el("option", { value: t, selected: tabsOf(p).includes(t) }, t)));
      const hidden = el("input", { type: "checkbox", checked: !!p.hidden });
      return el("tr", { class: p.missing ? "missing" : "" },
        el("td", {}, name, presetNotes(p)),
        el("td", {}, p.raw_name || ""), el("td", {}, res), el("td", {}, code), el("td", {}, assign),
        el("td", {}, el("label", {}, hidden, " " + T("dash_hidden", "Hidden"))),
        el("td", {},
          el("button", { class: "pp-save-preset", onclick: () => run(async () => {
            const saved = await api("PUT", "/api/presets/" + encodeURIComponent(p.id), {
              name: name.value, code: code.value, resolution: res.value, hidden: hidden.checked,
              assigned_categories: Array.from(assign.selectedOptions).map((o) => o.value) });
            // Said as stored: the preset's resolution and the parts it now sends to.
            const parts = (saved && saved.assigned_categories) || [];
            const label = (saved && saved.name) || p.name || "";
            const resolution = (saved && saved.resolution) || T("preset_choice_no_resolution", "(no resolution)");
            return (parts.length ? T("dash_preset_saved", "Saved: {preset} at {resolution} sends to {parts}.").replace("{parts}", parts.join(", "))
                                 : T("dash_preset_saved_no_parts", "Saved: {preset} at {resolution} sends to no part."))
              .replace("{preset}", label).replace("{resolution}", resolution);
          }, "pp-presets-msg") }, T("btn_save", "Save")),
          el("button", { onclick: () => confirm(T("dash_confirm_delete_preset", "Hide this preset?")) &&
            run(() => api("DELETE", "/api/presets/" + encodeURIComponent(p.id)), "pp-presets-msg") }, T("btn_delete", "Delete"))));
    });
    const addName = el("input", { type: "text", id: "pp-add-name", placeholder: T("dash_preset_name", "Name") });
    const addFolder = el("input", { type: "text", id: "pp-add-folder", placeholder: T("dash_hot_folder", "Hot folder") });
    const addRes = resolutionSelect("");
    const addTab = el("select", {}, el("option", { value: "" }, "\u2014"), tabs.map((t) => el("option", { value: t }, t)));
    const root_ = el("input", { type: "text", value: cfg.onyx_root || "", size: 40 });
    return el("details", { "data-section": "presets" }, el("summary", {}, T("dash_settings_presets", "Presets")),
      el("div", { class: "pp-bar" }, T("dash_onyx_root", "RIP folder"), root_,
        el("button", { onclick: () => run(() => api("POST", "/api/scan", { path: root_.value }), "pp-presets-msg") }, T("btn_scan", "Scan"))),
      el("table", {}, el("thead", {}, el("tr", {}, [T("dash_preset_name", "Name"), T("dash_col_folder", "Folder"), T("dash_col_resolution", "Resolution"),
        T("dash_col_code", "Code"), T("dash_col_tabs", "Parts"), "", ""].map((h) => el("th", {}, h)))),
        el("tbody", {}, rows)),
      el("div", { class: "pp-bar" }, addName, addFolder, addRes, addTab,
        el("button", { id: "pp-add-preset", onclick: () => run(async () => {
          const rec = await api("POST", "/api/presets", { name: addName.value, folder: addFolder.value,
            resolution: addRes.value, category: addTab.value });
          // Added, but its hot folder is not there: the preset is listed as missing, and the page says why.
          if (rec && rec.missing) return T("dash_preset_added_missing").replace("{folder}", rec.folder || "");
        }, "pp-presets-msg") }, T("btn_add", "Add"))),
      el("div", { class: "pp-msg", id: "pp-presets-msg", role: "alert" }));
  }

  function renderProfileSettings() {
    const groups = new Map();
    for (const p of cfg.presets) {
      const key = p.profile_key ? "pk:" + p.profile_key.trim() : "single:" + p.id;
      if (!groups.has(key)) groups.set(key, []);
      groups.get(key).push(p);
    }
    const inUse = cfg.profiles_in_use || [];
    const rows = [];
    for (const [key, members] of groups) {
      const pk = members[0].profile_key;
      const use = el("input", { type: "checkbox", checked: inUse.includes(key),
        onchange: (e) => run(() => api("POST", "/api/profiles-in-use/set", { group: key, in_use: e.target.checked })) });
      const cells = [el("td", {}, use), el("td", {}, members[0].profile_name || members[0].name), el("td", {}, members[0].code || "")];
      if (pk) {
        const name = el("input", { type: "text", value: members[0].profile_name || members[0].name || "" });
        const code = el("input", { type: "text", value: members[0].code || "", maxlength: 5, size: 5 });
        const tab = el("select", {}, tabNames().map((t) => el("option", { value: t }, t)));
        const path = "/api/profiles/" + encodeURIComponent(pk);
        cells.push(el("td", {}, name, code,
          el("button", { onclick: () => run(() => api("PUT", path, { name: name.value, code: code.value })) }, T("btn_save", "Save")),
          el("button", { onclick: () => run(() => api("PUT", path, { hidden: !members.every((m) => m.hidden) })) },
            T("dash_toggle_hidden", "Show/hide")),
          tab, el("button", { onclick: () => run(() => api("POST", path + "/assign", { tab: tab.value })) }, T("dash_toggle_tab", "Add/remove part"))));
      } else {
        cells.push(el("td", {}));
      }
      rows.push(el("tr", {}, cells));
    }
    return el("details", {}, el("summary", {}, T("dash_settings_profiles", "Profiles")),
      el("table", {}, el("tbody", {}, rows)));
  }

  // The visible preset whose RIP folder names the part ("Mugs_Glossy_998x750" for Mugs), or null.
  function presetNamingPart(list, part) {
    const words = (v) => " " + String(v || "").toLowerCase().replace(/[\s_\-]+/g, " ") + " ";
    const want = String(part || "").trim();
    if (!want) return null;
    const needle = words(want);
    return list.find((p) => words(p.raw_name).includes(needle) ||
                            words(String(p.folder || "").split(/[\\/]/).pop()).includes(needle)) || null;
  }

  function render() {
    // The sections the operator had open stay open.
    const open = new Set(Array.from(root.querySelectorAll("details[open][data-section]"), (d) => d.dataset.section));
    root.replaceChildren(
      el("div", { class: "pp-bar" }, el("span", { class: "pp-status", id: "pp-onyx" }), el("span", { id: "pp-hmi" })),
      renderTabs(), renderTabSettings(), renderPresetSettings(), renderProfileSettings(),
      el("div", { class: "pp-msg", role: "alert" }));
    root.querySelectorAll("details[data-section]").forEach((d) => { if (open.has(d.dataset.section)) d.open = true; });
    refreshStatus();
  }

  async function load() {
    cfg = await api("GET", "/api/config");
    render();
  }

  async function refreshStatus() {
    try {
      const o = await api("GET", "/api/onyx-status");
      const s = root.querySelector("#pp-onyx");
      if (s) {
        s.textContent = o.running ? T("dash_onyx_running", "RIP running") : T("dash_onyx_not_running", "RIP not running");
        s.className = "pp-status" + (o.running ? "" : " bad");
      }
    } catch (e) { /* status is best effort */ }
  }

  async function pollHmi() {
    try {
      const h = await api("GET", "/api/hmi/status");
      const box = root.querySelector("#pp-hmi");
      if (box) {
        box.replaceChildren();
        if (h.error) box.append(el("span", { class: "pp-hmi-error" }, h.error_message || T("dash_hmi_error", "Printer error")));
        else if (h.connected) box.append(el("span", { class: "pp-status" }, (h.state || "") + " " + (h.status || "")));
      }
      if (h.error) {
        if (!hmiAlarm) { hmiAlarm = new Audio("/api/hmi/alarm.wav"); hmiAlarm.loop = true; }
        hmiAlarm.play().catch(() => {});
      } else if (hmiAlarm) {
        hmiAlarm.pause();
      }
    } catch (e) { /* the next poll tries again */ }
  }

  load().catch((e) => { root.textContent = e.message; });
  // Another card of the page changed the parts or presets.
  window.addEventListener("tm-config-changed", () => { load().catch((e) => say(e.message)); });
  setInterval(pollHmi, 2000);
  setInterval(refreshStatus, 15000);
})();
