// Signs in with an OAuth2 password grant (a form-encoded POST /oauth/token), then lists, creates,
// reads, replaces (PUT) and deletes notes with the access token as Bearer.
'use strict';

const $ = (id) => document.getElementById(id);
const state = { token: null, detailId: null };

// Each finished action moves data-step on, so a driver can wait for it.
function done(text) {
  const status = $('status');
  status.textContent = text;
  status.dataset.step = String(Number(status.dataset.step) + 1);
  status.dataset.last = text;
}

async function api(method, path, body) {
  const headers = { Accept: 'application/json', Authorization: `Bearer ${state.token}` };
  const init = { method, headers };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const response = await fetch(path, init);
  return { status: response.status, body: response.status === 204 ? null : await response.json() };
}

async function loadNotes() {
  const answer = await api('GET', '/api/notes');
  $('notes').replaceChildren(...answer.body.map((note) => {
    const row = document.createElement('li');
    row.textContent = `${note.id} ${note.text}`;
    return row;
  }));
  done('notes');
}

async function showNote(id) {
  const answer = await api('GET', `/api/notes/${id}`);
  state.detailId = id;
  $('detail').hidden = false;
  $('detail').dataset.id = String(id);
  $('edit-text').value = answer.body.text;
  done('detail');
}

$('login-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const grant = new URLSearchParams({
    grant_type: 'password', username: $('username').value, password: $('password').value,
    client_id: 'notes-web', scope: 'notes',
  });
  const response = await fetch('/oauth/token', { method: 'POST', body: grant, headers: { Accept: 'application/json' } });
  const answer = await response.json();
  if (response.status !== 200) {
    $('login-error').textContent = answer.error_description || answer.error;
    done('login-failed');
    return;
  }
  state.token = answer.access_token;
  $('login-form').hidden = true;
  $('notes-view').hidden = false;
  await loadNotes();
});

$('create-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const answer = await api('POST', '/api/notes', { text: $('new-text').value });
  await showNote(answer.body.id);
});
$('save-button').addEventListener('click', async () => {
  await api('PUT', `/api/notes/${state.detailId}`, { text: $('edit-text').value });
  done('saved');
});
$('delete-button').addEventListener('click', async () => {
  await api('DELETE', `/api/notes/${state.detailId}`);
  $('detail').hidden = true;
  await loadNotes();
});
