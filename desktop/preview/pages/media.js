// The media page: the conversation's images and videos one at a time. A payload is
// {"items":[{"id":"<hex>","file":"<name>","kind":"image"|"video"}],"index":n}.
(function () {
  var send = function (object) { window.chrome.webview.postMessage(JSON.stringify(object)); };
  var items = [];
  var index = 0;
  var image = document.getElementById('image');
  var video = document.getElementById('video');
  function show() {
    var item = items[index];
    image.hidden = video.hidden = true;
    if (!item) return;
    var address = 'norvalet-file://staged/' + encodeURIComponent(item.file);
    if (item.kind === 'video') {
      video.src = address;
      video.hidden = false;
    } else {
      video.removeAttribute('src');
      image.src = address;
      image.hidden = false;
    }
    document.getElementById('position').textContent = (index + 1) + ' / ' + items.length;
    send({type: 'current', index: String(index + 1), total: String(items.length)});
  }
  window.chrome.webview.addEventListener('message', function (event) {
    var data;
    try { data = JSON.parse(event.data); } catch (e) { return; }
    if (data && data.type === 'pinned') {
      document.getElementById('pin').setAttribute('aria-pressed', String(data.on === true));
      return;
    }
    if (!data || !Array.isArray(data.items)) return;
    items = data.items.filter(function (item) {
      return item && typeof item.file === 'string' && typeof item.id === 'string';
    });
    index = Math.min(Math.max(Number(data.index) || 0, 0), Math.max(items.length - 1, 0));
    show();
  });
  function step(delta) {
    var next = index + delta;
    if (next < 0 || next >= items.length) {
      send({type: 'need', direction: delta < 0 ? 'previous' : 'next'});
      return;
    }
    index = next;
    show();
  }
  document.getElementById('previous').addEventListener('click', function () { step(-1); });
  document.getElementById('next').addEventListener('click', function () { step(1); });
  document.getElementById('pin').addEventListener('click', function () {
    var on = this.getAttribute('aria-pressed') !== 'true';
    send({type: 'pin', on: on});
  });
  ['minimize', 'maximize'].forEach(function (action) {
    document.getElementById(action).addEventListener('click', function () {
      send({type: 'windowAction', action: action});
    });
  });
  document.getElementById('chrome').addEventListener('mousedown', function (event) {
    if (event.target === this || event.target.id === 'position') {
      send({type: 'windowAction', action: 'drag'});
    }
  });
  document.getElementById('close').addEventListener('click', function () { send({type: 'close'}); });
  document.addEventListener('keydown', function (event) {
    if (event.key === 'ArrowLeft') step(-1);
    if (event.key === 'ArrowRight') step(1);
  });
  send({type: 'mediaReady'});
})();
