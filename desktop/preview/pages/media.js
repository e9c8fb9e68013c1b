// The media page: a conversation's images and videos one at a time, with zoom and an OCR panel.
// It hears "items", "item", "ocr", "ocrCopied" and "pinned"; it asks for a file that is not
// staged yet with "need", and sends its buttons as "action".
(function () {
  var send = function (object) { window.chrome.webview.postMessage(JSON.stringify(object)); };
  var $ = function (id) { return document.getElementById(id); };
  var items = [];
  var index = 0;
  var zoom = 1;
  var ocrEnabled = false;
  var ocrOpen = false;
  var ocr = {};  // by id: the last "ocr" message
  var image = $('image');
  var video = $('video');
  var status = $('status');

  function current() { return items[index]; }
  function applyZoom() { image.style.transform = 'scale(' + zoom + ')'; }
  function show() {
    var item = current();
    image.hidden = video.hidden = true;
    status.hidden = true;
    if (!item) return;
    $('position').textContent = (index + 1) + ' / ' + items.length + '  ' + (item.name || '');
    $('ocr').hidden = !(ocrEnabled && item.kind === 'image');
    if (item.state === 'failed') {
      status.textContent = '加载失败';
      status.hidden = false;
    } else if (!item.url) {
      status.textContent = '加载中…';
      status.hidden = false;
      if (!item.asked) {
        item.asked = true;
        send({type: 'need', id: item.id});
      }
    } else if (item.kind === 'video') {
      image.removeAttribute('src');
      if (video.getAttribute('src') !== item.url) video.src = item.url;
      video.hidden = false;
    } else {
      video.removeAttribute('src');
      if (image.getAttribute('src') !== item.url) image.src = item.url;
      image.hidden = false;
    }
    zoom = 1;
    applyZoom();
    send({type: 'current', index: String(index + 1), total: String(items.length)});
    showOcr();
  }
  function showOcr() {
    var item = current();
    var panel = $('ocrPanel');
    panel.hidden = !(ocrOpen && item && item.kind === 'image');
    $('ocr').setAttribute('aria-pressed', String(!panel.hidden));
    if (panel.hidden) return;
    var answer = ocr[item.id];
    var lines = $('ocrLines');
    lines.textContent = '';
    $('ocrCopy').hidden = true;
    if (!answer) {
      $('ocrState').textContent = '';
      send({type: 'action', action: 'ocr', id: item.id});
      return;
    }
    if (answer.state === 'loading') $('ocrState').textContent = '正在识别…';
    if (answer.state === 'failed') $('ocrState').textContent = answer.error || '文字识别失败，请重试。';
    if (answer.state === 'ready') {
      var texts = (answer.lines || []).map(function (line) { return String(line.text); });
      $('ocrState').textContent = texts.length ? '' : '没有识别到文字';
      texts.forEach(function (text) {
        var li = document.createElement('li');
        li.textContent = text;
        lines.appendChild(li);
      });
      $('ocrCopy').hidden = !texts.length;
    }
  }
  function step(delta) {
    var next = index + delta;
    if (next < 0 || next >= items.length) return;
    index = next;
    show();
  }
  function base64(text) {
    var bytes = new TextEncoder().encode(text);
    var binary = '';
    for (var i = 0; i < bytes.length; i++) binary += String.fromCharCode(bytes[i]);
    return btoa(binary);
  }

  window.chrome.webview.addEventListener('message', function (event) {
    var data;
    try { data = JSON.parse(event.data); } catch (e) { return; }
    if (!data) return;
    if (data.type === 'pinned') {
      $('pin').setAttribute('aria-pressed', String(data.on === true));
    } else if (data.type === 'items' && Array.isArray(data.items)) {
      items = data.items.filter(function (item) { return item && typeof item.id === 'string'; });
      index = Math.min(Math.max(Number(data.index) || 0, 0), Math.max(items.length - 1, 0));
      ocrEnabled = data.ocrEnabled === true;
      ocrOpen = data.ocrPanel === true;
      ocr = {};
      show();
    } else if (data.type === 'item') {
      items.forEach(function (item, i) {
        if (item.id !== data.id) return;
        item.url = typeof data.url === 'string' ? data.url : null;
        item.state = data.state;
        if (i === index) show();
      });
    } else if (data.type === 'ocr' && typeof data.id === 'string') {
      ocr[data.id] = data;
      if (current() && current().id === data.id) showOcr();
    } else if (data.type === 'ocrCopied') {
      $('ocrState').textContent = '已复制';
    }
  });

  $('previous').addEventListener('click', function () { step(-1); });
  $('next').addEventListener('click', function () { step(1); });
  $('zoomIn').addEventListener('click', function () { zoom = Math.min(zoom * 1.25, 8); applyZoom(); });
  $('zoomOut').addEventListener('click', function () { zoom = Math.max(zoom / 1.25, 0.125); applyZoom(); });
  $('zoomReset').addEventListener('click', function () { zoom = 1; applyZoom(); });
  $('viewer').addEventListener('wheel', function (event) {
    if (image.hidden) return;
    event.preventDefault();
    zoom = event.deltaY < 0 ? Math.min(zoom * 1.1, 8) : Math.max(zoom / 1.1, 0.125);
    applyZoom();
  }, {passive: false});
  $('ocr').addEventListener('click', function () {
    ocrOpen = !ocrOpen;
    var item = current();
    if (!ocrOpen && item && ocr[item.id] && ocr[item.id].state === 'loading') {
      send({type: 'action', action: 'cancelOcr', id: item.id});
      delete ocr[item.id];
    }
    showOcr();
  });
  $('ocrCopy').addEventListener('click', function () {
    var item = current();
    var answer = item && ocr[item.id];
    if (!answer || answer.state !== 'ready') return;
    var text = (answer.lines || []).map(function (line) { return String(line.text); }).join('\n');
    send({type: 'action', action: 'copyText', id: item.id, text: base64(text)});
  });
  document.querySelectorAll('button[data-action]').forEach(function (button) {
    button.addEventListener('click', function () {
      var item = current();
      if (item) send({type: 'action', action: button.getAttribute('data-action'), id: item.id});
    });
  });
  $('pin').addEventListener('click', function () {
    send({type: 'pin', on: this.getAttribute('aria-pressed') !== 'true'});
  });
  ['minimize', 'maximize'].forEach(function (action) {
    $(action).addEventListener('click', function () {
      send({type: 'windowAction', action: action});
    });
  });
  $('chrome').addEventListener('mousedown', function (event) {
    if (event.target === this || event.target.id === 'position') {
      send({type: 'windowAction', action: 'drag'});
    }
  });
  $('close').addEventListener('click', function () { send({type: 'close'}); });
  document.addEventListener('keydown', function (event) {
    if (event.key === 'ArrowLeft') step(-1);
    if (event.key === 'ArrowRight') step(1);
    if (event.key === '+' || event.key === '=') $('zoomIn').click();
    if (event.key === '-') $('zoomOut').click();
  });
  send({type: 'mediaReady'});
})();
