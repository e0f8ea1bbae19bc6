
(function () {
  'use strict';
  var cards = Array.prototype.slice.call(document.querySelectorAll('details.test'));
  var groups = Array.prototype.slice.call(document.querySelectorAll('.module'));
  var search = document.getElementById('search-input');
  var buttons = Array.prototype.slice.call(document.querySelectorAll('.filter-btn'));
  var filter = 'all';

  function outcomeMatches(outcome) {
    if (filter === 'fail') return outcome === 'failed' || outcome === 'error';
    if (filter === 'pass') return outcome === 'passed';
    if (filter === 'skip') return outcome === 'skipped';
    return true;
  }

  function apply() {
    var query = search ? search.value.trim().toLowerCase() : '';
    cards.forEach(function (card) {
      var blob = card.getAttribute('data-search') || '';
      var shown = outcomeMatches(card.getAttribute('data-outcome')) && (query === '' || blob.indexOf(query) !== -1);
      card.classList.toggle('hidden', !shown);
    });
    groups.forEach(function (group) {
      group.classList.toggle('hidden', !group.querySelector('details.test:not(.hidden)'));
    });
  }

  buttons.forEach(function (button) {
    button.addEventListener('click', function () {
      buttons.forEach(function (other) { other.classList.remove('active'); });
      button.classList.add('active');
      filter = button.getAttribute('data-filter') || 'all';
      apply();
    });
  });

  if (search) {
    search.addEventListener('input', apply);
    document.addEventListener('keydown', function (event) {
      if (event.key === '/' && document.activeElement !== search) {
        event.preventDefault();
        search.focus();
        search.select();
      }
    });
  }
})();
