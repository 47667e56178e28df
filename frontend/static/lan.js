// The LAN and remote-access cards of the dashboard: this PC's addresses with their firewall state
// and Fix, QR codes of the links, the reach test, the details (rules, MAC address, refused
// callers), and the remote-access code with its links (rotate, external address).
(function () {
  "use strict";
  var tm = window.tm;
  if (!tm) return;
  var t = tm.t, el = tm.el;

  function qr(src, alt) { return el("img", { className: "qr", src: src, alt: alt || "", width: "180", height: "180" }); }
  function rootUrl(ip, port) { return "http://" + ip + ":" + port + "/"; }
  function statusBox() { return el("div", { className: "status" }); }
  function show(box, text, kind) { box.textContent = text || ""; box.className = "status" + (kind ? " status-" + kind : ""); }

  // Why the firewall lets devices in or not, in the page's language when the reason is one of ours
  // (the server's English detail otherwise).
  function firewallReason(data) {
    var r = data.firewall_reason;
    if (!r || typeof r.key !== "string" || t(r.key) === r.key) return data.firewall_detail || "";
    var vars = {};
    Object.keys(r.vars || {}).forEach(function (k) { vars[k] = r.vars[k]; });
    if ("scope" in vars && !vars.scope) vars.scope = t("lan_fw_scope_all");
    if (typeof vars.count !== "number") return t(r.key, vars);
    var count = vars.count;
    vars.count = tm.fmtNum(count, 0);
    return tm.plural(r.key, count, vars);
  }

  function firewallRow(ip, port, box) {
    var out = statusBox();
    var fix = el("button", { type: "button", text: t("lan_fix"), hidden: true });
    function check(fresh) {
      show(out, t("lan_firewall_checking"));
      var url = "/api/lan/firewall?ip=" + encodeURIComponent(ip) + (fresh ? "&fresh=1" : "");
      tm.api("GET", url).then(function (res) {
        if (!res.ok || !res.data) { show(out, tm.errorText(res), "failed"); return; }
        var ok = res.data.firewall === "allowed";
        show(out, t("lan_firewall_" + res.data.firewall) + " — " + firewallReason(res.data), ok ? "ok" : "warn");
        fix.hidden = ok || res.data.firewall === "unknown" && !/rule/.test(res.data.firewall_detail);
      });
    }
    fix.addEventListener("click", function () {
      tm.api("POST", "/api/lan/fix", { ip: ip }).then(function (res) {
        if (res.ok) { show(out, t("lan_fix_started"), "ok"); setTimeout(function () { check(true); }, 8000); }
        else show(out, tm.errorText(res), "failed");
      });
    });
    box.appendChild(el("div", { className: "row" }, [out, fix,
      el("button", { type: "button", text: t("lan_check_again"), onclick: function () { check(true); } })]));
    check(false);
  }

  function reachTest(addrs, port, box) {
    var out = statusBox(), pic = el("div");
    var timer = null;
    var start = el("button", { type: "button", text: t("lan_reach_start") });
    start.addEventListener("click", function () {
      tm.api("POST", "/api/lan/reach").then(function (res) {
        if (!res.ok || !res.data) { show(out, tm.errorText(res), "failed"); return; }
        var link = rootUrl(addrs[0].ip, port) + "?reach=" + res.data.token;
        pic.innerHTML = "";
        pic.appendChild(qr("/api/lan/qr?url=" + encodeURIComponent(link), link));
        pic.appendChild(el("p", { className: "num", text: link }));
        show(out, t("lan_reach_waiting"));
        if (timer) clearInterval(timer);
        timer = setInterval(function () {
          tm.api("GET", "/api/lan/reach?token=" + encodeURIComponent(res.data.token)).then(function (st) {
            if (!st.ok || !st.data) return;
            if (st.data.hit) {
              show(out, t("lan_reach_hit", { ip: st.data.hit.ip, device: st.data.hit.device, ago: st.data.hit.ago_s }), "ok");
            } else if (st.data.refused_text) {
              show(out, t("lan_reach_refused", { text: st.data.refused_text }), "warn");
            }
            if (!st.data.valid) { clearInterval(timer); timer = null; }
          });
        }, 2000);
      });
    });
    box.appendChild(el("h3", { text: t("lan_reach_heading") }));
    box.appendChild(el("p", { className: "muted", text: t("lan_reach_intro") }));
    box.appendChild(el("div", { className: "row" }, [start, out]));
    box.appendChild(pic);
  }

  function details(ip, box) {
    tm.api("GET", "/api/lan/details?ip=" + encodeURIComponent(ip)).then(function (res) {
      if (!res.ok || !res.data) { box.textContent = tm.errorText(res); return; }
      var d = res.data, dl = el("dl");
      [["lan_details_host", d.hostname + " (" + d.hostname_local + ")"],
       ["lan_details_mac", d.mac || "—"],
       ["lan_details_rules", d.firewall_rule_summary || t("lan_details_no_rules")],
       ["lan_details_ranges", (d.allowed_ranges || []).join(", ") || "—"],
       ["lan_details_refused", d.refused_text || "—"],
       ["lan_details_program", d.program + " · " + d.app + " " + d.version]].forEach(function (p) {
        dl.appendChild(el("dt", { text: t(p[0]) }));
        dl.appendChild(el("dd", { text: p[1] }));
      });
      box.innerHTML = "";
      box.appendChild(dl);
    });
  }

  function lanCard(card) {
    tm.api("GET", "/api/lan").then(function (res) {
      if (tm.notBuilt(res, card)) return;
      card.innerHTML = "";
      card.appendChild(el("h2", { text: t("lan_heading") }));
      if (!res.ok || !res.data) { card.appendChild(el("p", { text: tm.errorText(res) })); return; }
      var addrs = res.data.addresses || [], port = res.data.port;
      if (!addrs.length) { card.appendChild(el("p", { text: t("lan_no_address") })); return; }
      addrs.forEach(function (a) {
        var box = el("div", { className: "lan-address" });
        var url = rootUrl(a.ip, port);
        box.appendChild(el("p", {}, [el("strong", { className: "num", text: url }),
          el("span", { className: "muted", text: " " + (a.iface || "") + (a.category ? " · " + a.category : "") +
            (a["public"] ? " · " + t("lan_public_address") : "") })]));
        box.appendChild(qr("/api/lan/qr?url=" + encodeURIComponent(url), url));
        box.appendChild(el("p", { className: "muted", text: t("lan_fix_scope", { scope: a.fix_scope }) }));
        firewallRow(a.ip, port, box);
        card.appendChild(box);
      });
      card.appendChild(el("p", { className: "muted", text: t("lan_local_name", { name: "http://" + res.data.hostname_local + ":" + port + "/" }) }));
      reachTest(addrs, port, card);
      var more = el("div");
      card.appendChild(el("details", { ontoggle: function (ev) { if (ev.target.open) details(addrs[0].ip, more); } },
        [el("summary", { text: t("lan_details_heading") }), more]));
      card.appendChild(el("p", {}, [el("a", { href: "/network/sheet", text: t("lan_sheet_link") })]));
    });
  }

  function remoteCard(card) {
    function load() {
      tm.api("GET", "/api/remote-access").then(function (res) {
        if (tm.notBuilt(res, card)) return;
        card.innerHTML = "";
        card.appendChild(el("h2", { text: t("remote_heading") }));
        if (!res.ok || !res.data) { card.appendChild(el("p", { text: tm.errorText(res) })); return; }
        var d = res.data, out = statusBox(), bust = "&t=" + Date.now();
        card.appendChild(el("p", { className: "muted", text: t("remote_intro") }));
        card.appendChild(el("p", { className: "num", text: d.lan_url }));
        if (d.qr_available) card.appendChild(qr("/api/remote-access/qr?which=lan" + bust, d.lan_url));
        var ext = el("input", { type: "text", value: d.external_override || "", placeholder: "https://shop.example.com:5111" });
        card.appendChild(el("label", { className: "settings-row" }, [el("span", { text: t("remote_external_label") }), ext]));
        if (d.wan_url) {
          card.appendChild(el("p", { className: "num", text: d.wan_url }));
          if (d.qr_available) card.appendChild(qr("/api/remote-access/qr?which=wan" + bust, d.wan_url));
        }
        function act(body) {
          tm.api("POST", "/api/remote-access", body).then(function (r) { if (r.ok) load(); else show(out, tm.errorText(r), "failed"); });
        }
        card.appendChild(el("div", { className: "row" }, [
          el("button", { type: "button", text: t("remote_save_external"), onclick: function () { act({ action: "set-external-url", url: ext.value }); } }),
          el("button", { type: "button", text: t("remote_rotate"), onclick: function () { if (confirm(t("remote_rotate_confirm"))) act({ action: "rotate-token" }); } }),
          out]));
      });
    }
    load();
  }

  function init() {
    var lan = document.getElementById("lan-panel"), remote = document.getElementById("remote-panel");
    if (lan) lanCard(lan);
    if (remote) remoteCard(remote);
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", init);
  else init();
})();
