(function () {
  var store = document.getElementById('vx-frames');
  if (!store) return;
  var frames = JSON.parse(store.textContent);
  var urls = {};
  Array.prototype.forEach.call(document.querySelectorAll('img[data-frame]'), function (img) {
    var id = img.getAttribute('data-frame');
    if (!(id in urls)) urls[id] = 'data:image/jpeg;base64,' + frames[Number(id)];
    img.src = urls[id];
  });
})();
