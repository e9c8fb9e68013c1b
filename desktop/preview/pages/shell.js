// The document page: shows what the web engine renders itself, and the file's buttons.
(function () {
  var query = new URLSearchParams(location.search);
  var get = function (key) { return query.get(key) || ''; };
  var send = function (object) { window.chrome.webview.postMessage(JSON.stringify(object)); };
  document.getElementById('name').textContent = get('name');
  document.getElementById('size').textContent = get('size');
  var content = document.getElementById('content');
  var file = 'norvalet-file://staged/' + encodeURIComponent(get('file'));
  var mode = get('mode');
  var element;
  if (mode === 'pdf' || get('cat') === 'text') {
    element = document.createElement('iframe');
    element.title = get('name');
  } else if (mode === 'video' || mode === 'audio') {
    element = document.createElement(mode);
    element.controls = true;
  }
  if (element) {
    element.src = file;
    element.className = 'document';
    content.appendChild(element);
  } else {
    var note = document.createElement('p');
    note.className = 'fallback';
    var app = get('app');
    note.textContent = app ? '此文件无法在这里预览，可用“' + app + '”打开或另存。'
                           : '此文件无法在这里预览，可用其他程序打开或另存。';
    content.appendChild(note);
  }
  document.querySelectorAll('button[data-action]').forEach(function (button) {
    button.addEventListener('click', function () {
      send({type: 'action', action: button.getAttribute('data-action')});
    });
  });
  document.querySelector('button[data-kind=print]').addEventListener('click', function () {
    send({type: 'print'});
  });
})();
