// The items list and one item's create, read, edit (PATCH) and delete; the page's own script
// defines authHeaders(method) before this one runs.
'use strict';

const $ = (id) => document.getElementById(id);
const state = { detailId: null };

// Each finished action moves data-step on, so a driver can wait for it.
function done(text) {
  const status = $('status');
  status.textContent = text;
  status.dataset.step = String(Number(status.dataset.step) + 1);
  status.dataset.last = text;
}

async function api(method, path, body) {
  const headers = { Accept: 'application/json', ...authHeaders(method) };
  const init = { method, headers, credentials: 'same-origin' };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const response = await fetch(path, init);
  return { status: response.status, body: response.status === 204 ? null : await response.json() };
}

async function loadItems() {
  const answer = await api('GET', '/api/items/');
  const list = $('items');
  list.replaceChildren();
  for (const item of answer.body.results) {
    const row = document.createElement('li');
    row.textContent = `${item.id} ${item.name}`;
    list.append(row);
  }
  done('items');
}

async function showItem(id) {
  const answer = await api('GET', `/api/items/${id}/`);
  state.detailId = id;
  $('detail').hidden = false;
  $('detail').dataset.id = String(id);
  $('edit-name').value = answer.body.name;
  done('detail');
}

function showItemsView() {
  $('items-view').hidden = false;
  $('create-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const answer = await api('POST', '/api/items/', { name: $('new-name').value, quantity: 3 });
    await showItem(answer.body.id);
  });
  $('save-button').addEventListener('click', async () => {
    await api('PATCH', `/api/items/${state.detailId}/`, { name: $('edit-name').value });
    done('saved');
  });
  $('delete-button').addEventListener('click', async () => {
    await api('DELETE', `/api/items/${state.detailId}/`);
    $('detail').hidden = true;
    await loadItems();
  });
  return loadItems();
}
