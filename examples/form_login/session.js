// Session style: the session cookie goes along by itself; a changing call sends the current
// csrftoken cookie as X-CSRFToken.
'use strict';

function cookie(name) {
  const found = document.cookie.split('; ').find((pair) => pair.startsWith(`${name}=`));
  return found ? decodeURIComponent(found.slice(name.length + 1)) : '';
}

function authHeaders(method) {
  return ['GET', 'HEAD', 'OPTIONS'].includes(method) ? {} : { 'X-CSRFToken': cookie('csrftoken') };
}

showItemsView();
