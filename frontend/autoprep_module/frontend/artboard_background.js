// AutoPrep artboard editor: the background tools of one raster element. The element's original
// raster is shown on a canvas at its own pixel size; the operator marks what is background (picked
// colours, clicked areas, erase strokes), what must stay (kept colours, keep strokes) or outlines the
// object itself, and the server redoes the element's raster from its original with those marks.
// All marks are in pixels of the original raster.
(function () {
  'use strict';
  var $ = function (id) { return document.getElementById(id); };
  var say = window.apPage.status;
  var postJson = window.apPage.postJson;
  var apT = window.apPage.tr;  // the page's text of a key (autoprep.js)

  var current = null;   // {e, base, changed}: the element being edited
  var source = null;    // canvas holding the original raster, for picking colours
  var outlines = [];    // object outlines: lists of {x, y}
  var stroke = null;    // the stroke or outline being drawn
  var VIEW_W = 560, VIEW_H = 420;  // the largest on-screen size of the original and the result, pixels

  function tool() { return document.querySelector('input[name="ab-bg-tool"]:checked').value; }
  function whole(id, lo, hi, fallback) {
    var v = Math.trunc(parseFloat($(id).value));
    return isNaN(v) ? fallback : Math.max(lo, Math.min(hi, v));
  }

  // The pixel of the original raster under a pointer event.
  function pointAt(ev) {
    var canvas = $('ab-bg-canvas'), r = canvas.getBoundingClientRect();
    var x = Math.floor((ev.clientX - r.left) * canvas.width / Math.max(1, r.width));
    var y = Math.floor((ev.clientY - r.top) * canvas.height / Math.max(1, r.height));
    return { x: Math.max(0, Math.min(canvas.width - 1, x)), y: Math.max(0, Math.min(canvas.height - 1, y)) };
  }

  function marks() {
    var e = current.e;
    e.bg_samples = e.bg_samples || []; e.bg_regions = e.bg_regions || []; e.bg_brushes = e.bg_brushes || [];
    e.bg_keep_samples = e.bg_keep_samples || []; e.bg_keep_brushes = e.bg_keep_brushes || [];
    return e;
  }

  function tracePath(ctx, points, close) {
    ctx.beginPath();
    points.forEach(function (p, i) { if (i) ctx.lineTo(p.x + 0.5, p.y + 0.5); else ctx.moveTo(p.x + 0.5, p.y + 0.5); });
    if (close) ctx.closePath();
  }

  // The original with every mark drawn over it.
  function paint() {
    var canvas = $('ab-bg-canvas'), ctx = canvas.getContext('2d');
    var e = marks();
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(source, 0, 0);
    ctx.lineCap = 'round'; ctx.lineJoin = 'round';
    [[e.bg_brushes, 'rgba(17,24,39,0.5)'], [e.bg_keep_brushes, 'rgba(22,163,74,0.5)']].forEach(function (kind) {
      kind[0].concat(stroke && stroke.list === kind[0] ? [stroke.s] : []).forEach(function (s) {
        ctx.strokeStyle = kind[1]; ctx.fillStyle = kind[1]; ctx.lineWidth = Math.max(1, 2 * s.radius);
        if (s.points.length > 1) { tracePath(ctx, s.points, false); ctx.stroke(); }
        else { ctx.beginPath(); ctx.arc(s.points[0].x + 0.5, s.points[0].y + 0.5, s.radius, 0, 2 * Math.PI); ctx.fill(); }
      });
    });
    e.bg_regions.forEach(function (p) {
      ctx.fillStyle = '#2563eb'; ctx.beginPath(); ctx.arc(p.x + 0.5, p.y + 0.5, Math.max(2, canvas.width / 150), 0, 2 * Math.PI); ctx.fill();
    });
    ctx.lineWidth = Math.max(1, canvas.width / 300); ctx.strokeStyle = '#2563eb';
    outlines.concat(stroke && stroke.list === outlines ? [stroke.s.points] : []).forEach(function (o) {
      tracePath(ctx, o, true); ctx.stroke();
    });
    function colours(list) { return list.map(function (c) { return 'rgb(' + c.join(',') + ')'; }).join(' '); }
    var none = apT('autoprep_marks_none', 'none');
    $('ab-bg-marks').textContent = apT('autoprep_marks',
      'Background colours: {background}; kept colours: {kept}; areas: {areas}; erase strokes: {erase}; keep strokes: {keep}; object outlines: {outlines}.',
      { background: colours(e.bg_samples) || none, kept: colours(e.bg_keep_samples) || none, areas: e.bg_regions.length,
        erase: e.bg_brushes.length, keep: e.bg_keep_brushes.length, outlines: outlines.length });
  }

  function pick(p) {
    var d = source.getContext('2d').getImageData(p.x, p.y, 1, 1).data;
    return [d[0], d[1], d[2]];
  }
  function addColour(list, rgb) {
    if (!list.some(function (c) { return c[0] === rgb[0] && c[1] === rgb[1] && c[2] === rgb[2]; })) list.push(rgb);
  }

  function pointerDown(ev) {
    if (!current || ev.button > 0) return;
    ev.preventDefault();
    var p = pointAt(ev), e = marks(), t = tool();
    if (t === 'sample') { addColour(e.bg_samples, pick(p)); $('ab-bg-mode').value = 'sample'; }
    else if (t === 'keep-colour') addColour(e.bg_keep_samples, pick(p));
    else if (t === 'quick') { e.bg_regions.push({ x: p.x, y: p.y }); $('ab-bg-mode').value = 'quick'; }
    else {
      var list = t === 'erase' ? e.bg_brushes : t === 'keep' ? e.bg_keep_brushes : outlines;
      stroke = { list: list, s: { radius: whole('ab-bg-radius', 1, 200, 28), points: [p] } };
      try { $('ab-bg-canvas').setPointerCapture(ev.pointerId); } catch (err) { /* a pointer the page did not see start */ }
    }
    paint();
  }
  function pointerMove(ev) {
    if (!stroke) return;
    var p = pointAt(ev), pts = stroke.s.points, last = pts[pts.length - 1];
    if (Math.abs(p.x - last.x) + Math.abs(p.y - last.y) < 2) return;
    pts.push(p); paint();
  }
  function pointerUp() {
    if (!stroke) return;
    var done = stroke; stroke = null;
    if (done.list === outlines) { if (done.s.points.length >= 3) outlines.push(done.s.points); }
    else done.list.push(done.s);
    paint();
  }

  // Merges a reply of the background routes into the element and shows the new raster.
  function applied(rep, text) {
    var e = current.e;
    e.background_removed = rep.background_removed; e.bg_tolerance = rep.bg_tolerance; e.bg_mode = rep.bg_mode;
    e.bg_sample = rep.bg_sample;
    ['bg_samples', 'bg_regions', 'bg_brushes', 'bg_keep_samples', 'bg_keep_brushes'].forEach(function (k) { e[k] = rep[k] || []; });
    e.bg_smooth_edges = rep.smooth_edges; e.bg_contiguous = rep.contiguous;
    if (rep.object_provider) e.bg_object_provider = rep.object_provider;
    e.thumb_url = rep.thumb_url;
    $('ab-bg-result').src = rep.thumb_url;
    $('ab-bg-result').classList.remove('ap-hidden');
    current.changed();
    paint();
    say(text);
  }

  function url(tail) { return current.base + '/element/' + encodeURIComponent(current.e.elem_id) + tail; }

  function removeBackground(on) {
    var e = marks();
    var body = { remove_bg: on, bg_tolerance: whole('ab-bg-tolerance', 0, 100, 32), bg_mode: $('ab-bg-mode').value,
                 bg_sample: null, bg_samples: e.bg_samples, bg_regions: e.bg_regions, bg_brushes: e.bg_brushes,
                 bg_keep_samples: e.bg_keep_samples, bg_keep_brushes: e.bg_keep_brushes,
                 smooth_edges: $('ab-bg-smooth').checked, contiguous: $('ab-bg-mode').value !== 'sample' };
    say(on ? apT('autoprep_removing_bg', 'Removing the background...') : apT('autoprep_restoring', 'Restoring the original...'));
    postJson(url('/background'), body).then(function (rep) {
      applied(rep, on ? apT('autoprep_bg_removed', 'Background removed.') : apT('autoprep_restored', 'Original restored.'));
    }).catch(function (err) { say(err.message, true); });
  }

  // The object mask: white inside the outlines, black elsewhere, at the original's size.
  function applyObjectMask() {
    if (!outlines.length) { say(apT('autoprep_outline_first', 'Draw an outline around the object first.'), true); return; }
    var mask = document.createElement('canvas');
    mask.width = source.width; mask.height = source.height;
    var ctx = mask.getContext('2d');
    ctx.fillStyle = '#000'; ctx.fillRect(0, 0, mask.width, mask.height);
    ctx.fillStyle = '#fff';
    outlines.forEach(function (o) { tracePath(ctx, o, true); ctx.fill(); });
    var body = { mask_png: mask.toDataURL('image/png'), smooth_edges: $('ab-bg-smooth').checked,
                 base: $('ab-bg-on-current').checked ? 'current' : 'raw',
                 bg_tolerance: whole('ab-bg-tolerance', 0, 100, 32), provider: 'outline' };
    say(apT('autoprep_applying_mask', 'Applying the object mask...'));
    postJson(url('/background/mask'), body).then(function (rep) {
      outlines = [];
      applied(rep, apT('autoprep_mask_applied', 'Object mask applied.'));
    }).catch(function (err) { say(err.message, true); });
  }

  function clearMarks() {
    var e = current.e;
    e.bg_samples = []; e.bg_regions = []; e.bg_brushes = []; e.bg_keep_samples = []; e.bg_keep_brushes = [];
    outlines = []; stroke = null;
    paint();
  }

  function close() {
    current = null; stroke = null; outlines = [];
    $('ab-bg-editor').classList.add('ap-hidden');
    $('ab-bg-editor').removeAttribute('data-ready');
  }

  // Opens the tools for raster element `e` of the artboard at `base`; `changed` redraws the artboard.
  function open(e, base, changed) {
    current = { e: e, base: base, changed: changed };
    outlines = []; stroke = null;
    var editor = $('ab-bg-editor');
    editor.removeAttribute('data-ready');
    $('ab-bg-name').textContent = e.filename;
    $('ab-bg-mode').value = ['edge', 'sample', 'quick'].indexOf(e.bg_mode) >= 0 ? e.bg_mode : 'edge';
    $('ab-bg-tolerance').value = e.bg_tolerance || 32;
    $('ab-bg-smooth').checked = e.bg_smooth_edges !== false;
    $('ab-bg-result').classList.add('ap-hidden');
    editor.classList.remove('ap-hidden');
    var img = new Image();
    img.onload = function () {
      if (!current || current.e !== e) return;
      source = document.createElement('canvas');
      source.width = img.naturalWidth; source.height = img.naturalHeight;
      source.getContext('2d').drawImage(img, 0, 0);
      var canvas = $('ab-bg-canvas');
      canvas.width = source.width; canvas.height = source.height;
      // Small rasters are shown larger, large ones smaller, always whole and undistorted.
      var f = Math.min(VIEW_W / source.width, VIEW_H / source.height, 8);
      [canvas, $('ab-bg-result')].forEach(function (n) {
        n.style.width = Math.round(source.width * f) + 'px'; n.style.height = Math.round(source.height * f) + 'px';
      });
      paint();
      editor.setAttribute('data-ready', '1');
    };
    img.onerror = function () { say(apT('autoprep_raster_unloadable', 'The original raster of {file} could not be loaded.', { file: e.filename }), true); };
    img.src = url('/original') + '?v=' + Date.now();
  }

  var canvas = $('ab-bg-canvas');
  canvas.addEventListener('pointerdown', pointerDown);
  canvas.addEventListener('pointermove', pointerMove);
  canvas.addEventListener('pointerup', pointerUp);
  canvas.addEventListener('pointercancel', pointerUp);
  $('ab-bg-apply').addEventListener('click', function () { removeBackground(true); });
  $('ab-bg-restore').addEventListener('click', function () { removeBackground(false); });
  $('ab-bg-mask').addEventListener('click', applyObjectMask);
  $('ab-bg-clear').addEventListener('click', clearMarks);
  $('ab-bg-close').addEventListener('click', close);

  window.apBackgroundEditor = { open: open, close: close };
})();
