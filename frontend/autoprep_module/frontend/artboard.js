// AutoPrep artboard editor: a new artboard of the size chosen above, elements added from files,
// placed (by dragging them on the artboard or by numbers), sized, turned, hidden, duplicated,
// rasterised or deleted, each with its own white, primer and varnish inks; the background tools of
// raster elements (artboard_background.js); layer previews, export and sending to a RIP preset. The server keeps only files:
// the layout lives here and goes with every preview, export and send.
(function () {
  'use strict';
  var $ = function (id) { return document.getElementById(id); };
  var board = null;  // {id, width_in, height_in, elements: [...]}
  var SCALE = 1.5;   // screen pixels per point on the stage
  var LAYERS = ['white', 'primer', 'varnish'];

  var say = window.apPage.status;
  var fetchJson = window.apPage.fetchJson;
  var postJson = window.apPage.postJson;
  var apT = window.apPage.tr;  // the page's text of a key (autoprep.js)
  var drag = null;   // {e, x0, y0, cx, cy}: the element being dragged on the stage
  function base() { return '/api/autoprep/artboard/' + encodeURIComponent(board.id); }
  function show(el, on) { el.classList.toggle('ap-hidden', !on); }

  function defaultSpot() {
    return { white: { enabled: true, ink: 100, edge: -1 }, primer: { enabled: true, ink: 25, edge: 2 },
             varnish: { enabled: true, ink: 100, edge: 2 } };
  }

  function place(record) {
    var w = record.natural_w_pts, h = record.natural_h_pts;
    var W = board.width_in * 72, H = board.height_in * 72;
    var f = Math.min(1, W / w, H / h);
    record.cx_pts = W / 2; record.cy_pts = H / 2;
    record.w_pts = Math.round(w * f * 1000) / 1000; record.h_pts = Math.round(h * f * 1000) / 1000;
    record.angle_deg = 0; record.visible = true;
    record.spot_config = record.spot_config || defaultSpot();
    record.v = Date.now();
    return record;
  }

  function layout() {
    return {
      width_in: board.width_in, height_in: board.height_in,
      elements: board.elements.map(function (e) {
        return { elem_id: e.elem_id, cx_pts: e.cx_pts, cy_pts: e.cy_pts, w_pts: e.w_pts, h_pts: e.h_pts,
                 angle_deg: e.angle_deg, visible: e.visible, spot_config: e.spot_config };
      })
    };
  }

  function numberInput(value, onChange) {
    var input = document.createElement('input');
    input.type = 'number'; input.step = 'any'; input.value = value;
    input.addEventListener('change', function () { var v = parseFloat(input.value); if (!isNaN(v)) onChange(v); draw(); });
    return input;
  }
  // An ink layer's name in the page's language.
  function inkName(layer) { return apT('autoprep_ink_' + layer, layer); }
  var FIELD_TITLES = { cx_pts: 'Centre, from the left (pt)', cy_pts: 'Centre, from the top (pt)', w_pts: 'Width (pt)', h_pts: 'Height (pt)' };

  function button(text, onClick) {
    var b = document.createElement('button');
    b.type = 'button'; b.textContent = text; b.addEventListener('click', onClick);
    return b;
  }

  function spotCell(e) {
    var cell = document.createElement('td');
    LAYERS.forEach(function (layer) {
      var c = e.spot_config[layer];
      var label = document.createElement('label');
      var on = document.createElement('input');
      on.type = 'checkbox'; on.checked = c.enabled !== false;
      on.addEventListener('change', function () { c.enabled = on.checked; });
      var ink = document.createElement('select');
      [25, 50, 75, 100].forEach(function (v) {
        var o = document.createElement('option'); o.value = v; o.textContent = v + '%'; if (v === c.ink) o.selected = true; ink.appendChild(o);
      });
      ink.addEventListener('change', function () { c.ink = Number(ink.value); });
      var edge = numberInput(c.edge, function (v) { c.edge = Math.max(-10, Math.min(10, Math.trunc(v))); });
      edge.min = -10; edge.max = 10; edge.title = apT('autoprep_edge_title', 'Edge: negative chokes, positive spreads (mask pixels)');
      label.appendChild(on); label.appendChild(document.createTextNode(' ' + inkName(layer) + ' '));
      label.appendChild(ink); label.appendChild(edge);
      cell.appendChild(label); cell.appendChild(document.createElement('br'));
    });
    return cell;
  }

  function row(e, index) {
    var tr = document.createElement('tr');
    tr.setAttribute('data-elem-id', e.elem_id);
    var name = document.createElement('td');
    var visible = document.createElement('input');
    visible.type = 'checkbox'; visible.checked = e.visible; visible.title = apT('autoprep_visible', 'Visible');
    visible.addEventListener('change', function () { e.visible = visible.checked; draw(); });
    name.appendChild(visible); name.appendChild(document.createTextNode(' ' + e.filename));
    var placeCell = document.createElement('td');
    ['cx_pts', 'cy_pts', 'w_pts', 'h_pts'].forEach(function (key) {
      var input = numberInput(e[key], function (v) { e[key] = v; });
      input.title = apT('autoprep_field_' + key, FIELD_TITLES[key]); input.setAttribute('data-field', key);
      placeCell.appendChild(input);
    });
    var turn = document.createElement('td');
    var angle = numberInput(e.angle_deg, function (v) { e.angle_deg = v; });
    angle.title = apT('autoprep_field_angle', 'Turn (degrees)');
    turn.appendChild(angle);
    var actions = document.createElement('td');
    actions.appendChild(button(apT('autoprep_duplicate', 'Duplicate'), function () {
      var payload = Object.assign({}, e);
      postJson(base() + '/element/' + e.elem_id + '/duplicate', payload).then(function (rec) {
        var copy = place(rec); copy.spot_config = JSON.parse(JSON.stringify(e.spot_config));
        copy.cx_pts = e.cx_pts + 18; copy.cy_pts = e.cy_pts + 18; copy.w_pts = e.w_pts; copy.h_pts = e.h_pts;
        board.elements.push(copy); render();
      }).catch(function (err) { say(err.message, true); });
    }));
    if (e.source_type === 'pdf') {
      actions.appendChild(button(apT('autoprep_rasterise', 'Rasterise'), function () {
        postJson(base() + '/element/' + e.elem_id + '/rasterize', { dpi: 300, filename: e.filename }).then(function (rec) {
          var r = place(rec);
          ['cx_pts', 'cy_pts', 'w_pts', 'h_pts', 'angle_deg', 'spot_config'].forEach(function (k) { r[k] = e[k]; });
          board.elements.splice(index + 1, 0, r); render();
        }).catch(function (err) { say(err.message, true); });
      }));
    } else {
      actions.appendChild(button(apT('autoprep_background', 'Background'), function () { window.apBackgroundEditor.open(e, base(), draw); }));
    }
    actions.appendChild(button(apT('autoprep_delete', 'Delete'), function () {
      fetchJson(base() + '/element/' + e.elem_id, { method: 'DELETE' }).then(function () {
        board.elements.splice(board.elements.indexOf(e), 1);
        window.apBackgroundEditor.close();
        render();
      }).catch(function (err) { say(err.message, true); });
    }));
    [name, placeCell, turn, spotCell(e), actions].forEach(function (c) { tr.appendChild(c); });
    return tr;
  }

  function draw() {
    var stage = $('ab-stage');
    stage.style.width = (board.width_in * 72 * SCALE) + 'px';
    stage.style.height = (board.height_in * 72 * SCALE) + 'px';
    Array.prototype.slice.call(stage.querySelectorAll('.ab-el')).forEach(function (n) { n.remove(); });
    var W = board.width_in * 72;
    board.elements.forEach(function (e) {
      if (!e.visible) return;
      [0, W, -W].forEach(function (dx) {
        var img = document.createElement('img');
        img.className = 'ab-el' + (drag && drag.e === e ? ' ab-dragging' : ''); img.alt = '';
        img.draggable = false;
        img.setAttribute('data-elem-index', String(board.elements.indexOf(e)));
        img.src = e.thumb_url + (e.thumb_url.indexOf('?') < 0 ? '?v=' + e.v : '');
        img.style.left = ((e.cx_pts + dx - e.w_pts / 2) * SCALE) + 'px';
        img.style.top = ((e.cy_pts - e.h_pts / 2) * SCALE) + 'px';
        img.style.width = (e.w_pts * SCALE) + 'px';
        img.style.height = (e.h_pts * SCALE) + 'px';
        img.style.transform = 'rotate(' + e.angle_deg + 'deg)';
        stage.insertBefore(img, stage.firstChild);
      });
    });
  }

  // Dragging an element (or one of its copies across the edges) moves its centre; on release the
  // centre is brought back onto the artboard's width, where left and right edges meet.
  function dragStart(ev) {
    var img = ev.target.closest && ev.target.closest('.ab-el');
    if (!img || !board || ev.button > 0) return;
    var e = board.elements[Number(img.getAttribute('data-elem-index'))];
    if (!e) return;
    ev.preventDefault();
    drag = { e: e, x0: ev.clientX, y0: ev.clientY, cx: e.cx_pts, cy: e.cy_pts };
    try { $('ab-stage').setPointerCapture(ev.pointerId); } catch (err) { /* a pointer the page did not see start */ }
  }
  function dragMove(ev) {
    if (!drag) return;
    drag.e.cx_pts = Math.round((drag.cx + (ev.clientX - drag.x0) / SCALE) * 1000) / 1000;
    drag.e.cy_pts = Math.round((drag.cy + (ev.clientY - drag.y0) / SCALE) * 1000) / 1000;
    draw();
  }
  function dragEnd() {
    if (!drag) return;
    var e = drag.e, W = board.width_in * 72;
    drag = null;
    e.cx_pts = Math.round((((e.cx_pts % W) + W) % W) * 1000) / 1000;
    render();
  }

  function render() {
    var body = $('ab-elements').querySelector('tbody');
    body.innerHTML = '';
    board.elements.forEach(function (e, i) { body.appendChild(row(e, i)); });
    show($('ab-elements'), board.elements.length > 0);
    draw();
  }

  function newBoard() {
    var payload = { width_in: parseFloat($('ap-width').value) || 4, height_in: parseFloat($('ap-height').value) || 4 };
    postJson('/api/autoprep/artboard/new', payload).then(function (b) {
      board = { id: b.artboard_id, width_in: b.width_in, height_in: b.height_in, elements: [] };
      window.apBackgroundEditor.close();
      $('ab-info').textContent = apT('autoprep_artboard_size', 'Artboard {w} x {h} in', { w: b.width_in, h: b.height_in });
      [$('ab-add-form'), $('ab-actions'), $('ab-stage')].forEach(function (el) { show(el, true); });
      render();
    }).catch(function (err) { say(err.message, true); });
  }

  function addElement(ev) {
    ev.preventDefault();
    var file = $('ab-file').files[0];
    if (!board || !file) { say(apT('autoprep_choose_file_first', 'Choose a file first.'), true); return; }
    var form = new FormData();
    form.append('file', file);
    form.append('remove_bg', $('ab-remove-bg').checked ? '1' : '0');
    say(apT('autoprep_adding', 'Adding {file}...', { file: file.name }));
    fetchJson(base() + '/element', { method: 'POST', body: form }).then(function (rec) {
      board.elements.push(place(rec)); render(); say('');
    }).catch(function (err) { say(err.message, true); });
  }

  function preview() {
    postJson(base() + '/preview', layout()).then(function (rep) {
      if (rep && rep.busy) { say(apT('autoprep_preview_busy', 'Another preview is being made; try again in a moment.')); return; }
      LAYERS.forEach(function (layer) {
        var img = document.querySelector('img[data-ab-overlay="' + layer + '"]');
        var b64 = rep[layer + '_b64'];
        if (b64) img.src = 'data:image/png;base64,' + b64;
        show(img, !!b64);
      });
      $('ab-result').textContent = LAYERS.map(function (l) { return inkName(l) + ' ' + rep.coverage[l].pct + ' %'; }).join(', ');
    }).catch(function (err) { say(err.message, true); });
  }

  function exportPdf() {
    var payload = layout();
    if ($('ab-filename').value) payload.filename = $('ab-filename').value;
    say(apT('autoprep_exporting', 'Exporting...'));
    postJson(base() + '/export', payload).then(function (rep) {
      var a = $('ab-download');
      a.href = rep.download_url; a.textContent = apT('autoprep_download_file', 'Download {file}', { file: rep.filename }); show(a, true);
      say(apT('autoprep_exported', 'Exported {file} ({bytes} bytes).', { file: rep.filename, bytes: rep.size_bytes }));
    }).catch(function (err) { say(err.message, true); });
  }

  function submit() {
    var payload = layout();
    payload.preset_id = $('ab-preset').value;
    if ($('ab-filename').value) payload.filename = $('ab-filename').value;
    say(apT('autoprep_sending', 'Sending...'));
    postJson(base() + '/submit', payload).then(function (rep) {
      var where = rep.job.destination === 'local' ? apT('status_local', 'Kept locally') : apT('autoprep_destination_rip', 'Onyx');
      say(apT('autoprep_sent_as_job', 'Sent as job {id} ({destination}).', { id: rep.job.id, destination: where }));
    }).catch(function (err) { say(err.message, true); });
  }

  function loadPresets() {
    fetchJson('/api/config').then(function (cfg) {
      var select = $('ab-preset');
      ((cfg && cfg.presets) || []).forEach(function (p) {
        var o = document.createElement('option'); o.value = p.id; o.textContent = p.name || p.id; select.appendChild(o);
      });
    }).catch(function () { /* the send button then answers with the server's message */ });
  }

  $('ab-new').addEventListener('click', newBoard);
  $('ab-add-form').addEventListener('submit', addElement);
  $('ab-preview').addEventListener('click', preview);
  $('ab-export').addEventListener('click', exportPdf);
  $('ab-submit').addEventListener('click', submit);
  $('ab-stage').addEventListener('pointerdown', dragStart);
  window.addEventListener('pointermove', dragMove);
  window.addEventListener('pointerup', dragEnd);
  window.addEventListener('pointercancel', dragEnd);
  loadPresets();
})();
