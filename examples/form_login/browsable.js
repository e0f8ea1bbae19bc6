// Browsable style: the page renders its own masked form token; a changing call sends it as
// X-CSRFToken (the server unmasks it and compares it with the csrftoken cookie).
'use strict';

function authHeaders(method) {
  if (['GET', 'HEAD', 'OPTIONS'].includes(method)) return {};
  return { 'X-CSRFToken': document.querySelector('input[name="csrfmiddlewaretoken"]').value };
}

showItemsView();
