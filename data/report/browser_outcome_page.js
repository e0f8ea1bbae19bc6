(function () {
  'use strict';
  var blocks = Array.prototype.slice.call(document.querySelectorAll('details.test'));
  var search = document.getElementById('search-input');
  var buttons = Array.prototype.slice.call(document.querySelectorAll('.filter-btn'));
  var current = 'all';

  function outcomeMatches(outcome) {
    if (current === 'fail') return outcome === 'failed' || outcome === 'error';
    if (current === 'pass') return outcome === 'passed';
    if (current === 'skip') return outcome === 'skipped';
    return true;
  }

  function applyFilter() {
    var query = search ? search.value.trim().toLowerCase() : '';
    blocks.forEach(function (block) {
      var shown = outcomeMatches(block.getAttribute('data-outcome') || '') &&
        (!query || (block.getAttribute('data-search') || '').indexOf(query) !== -1);
      block.classList.toggle('hidden', !shown);
    });
  }

  buttons.forEach(function (button) {
    button.addEventListener('click', function () {
      buttons.forEach(function (other) { other.classList.remove('active'); });
      button.classList.add('active');
      current = button.getAttribute('data-filter') || 'all';
      applyFilter();
    });
  });

  if (search) {
    search.addEventListener('input', applyFilter);
    document.addEventListener('keydown', function (event) {
      if (event.key === '/' && document.activeElement !== search) {
        event.preventDefault();
        search.focus();
        search.select();
      }
    });
  }

  document.addEventListener('click', function (event) {
    var button = event.target && event.target.closest ? event.target.closest('button.copy') : null;
    if (!button) return;
    var text = button.getAttribute('data-cmd') || '';
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(text).catch(function () { /* no clipboard access here */ });
    }
    // Repeated clicks restore the label the button had before the first one.
    if (!button.hasAttribute('data-label')) button.setAttribute('data-label', button.textContent);
    button.textContent = '已复制';
    clearTimeout(button._restore);
    button._restore = setTimeout(function () {
      button.textContent = button.getAttribute('data-label');
      button.removeAttribute('data-label');
    }, 1200);
  });
})();