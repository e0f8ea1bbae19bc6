// The editor page: an OAuth2 password grant (a Bearer token), then flows with 16-hex-character
// ids, files whose path is their id (created, renamed, deleted), runs with UUID ids, and tags and
// notes whose creates answer the bare id (a JSON string, a text/plain line).
'use strict';

const state = { token: null, flowId: null, runId: null, filePath: null, folderPath: null, tagId: null, noteId: null };
const $ = (id) => document.getElementById(id);

// Each finished action moves data-step on, so a driver can wait for it.
function done(text) {
  const status = $('status');
  status.textContent = text;
  status.dataset.step = String(Number(status.dataset.step) + 1);
  status.dataset.last = text;
}

async function api(method, path, body) {
  const headers = { Accept: 'application/json' };
  if (state.token) headers.Authorization = `Bearer ${state.token}`;
  const init = { method, headers };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const response = await fetch(path, init);
  const text = await response.text();
  const isJson = (response.headers.get('Content-Type') || '').startsWith('application/json');
  const answer = { status: response.status, body: text && isJson ? JSON.parse(text) : text.trim() };
  $('detail').textContent = text;
  return answer;
}

const filePath = (path) => `/files/${encodeURIComponent(path)}`;

$('sign-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const form = new URLSearchParams({
    grant_type: 'password', client_id: 'editor-page', scope: '*',
    username: $('username').value, password: $('password').value,
  });
  const response = await fetch('/auth/token', {
    method: 'POST', body: form, headers: { Accept: 'application/json' },
  });
  const body = await response.json();
  if (response.status >= 400) {
    $('sign-error').textContent = body.error_description || body.error;
    done('login-failed');
    return;
  }
  state.token = body.access_token;
  $('sign-view').hidden = true;
  $('work-view').hidden = false;
  const flows = await api('GET', '/flows');
  $('flows').replaceChildren(...flows.body.map((flow) => {
    const item = document.createElement('li');
    item.textContent = `${flow.id} ${flow.label}`;
    return item;
  }));
  done('flows');
});

$('flow-create').addEventListener('click', async () => {
  const created = await api('POST', '/flow', { label: $('flow-label').value, nodes: [] });
  state.flowId = created.body.id;
  await api('GET', `/flow/${state.flowId}`);
  done('flow-open');
});
$('flow-save').addEventListener('click', async () => {
  await api('PUT', `/flow/${state.flowId}`, { id: state.flowId, label: $('flow-label').value, nodes: [] });
  done('flow-saved');
});
$('run-start').addEventListener('click', async () => {
  const run = await api('POST', '/runs', { flow: state.flowId });
  state.runId = run.body.id;
  $('run-start').dataset.id = state.runId;
  await api('GET', `/runs/${state.runId}`);
  await api('POST', '/logs/search', { session_id: state.runId, level: 'info' });
  done('run-started');
});
$('run-stop').addEventListener('click', async () => {
  await api('DELETE', `/runs/${state.runId}`);
  done('run-stopped');
});
$('flow-delete').addEventListener('click', async () => {
  await api('DELETE', `/flow/${state.flowId}`);
  done('flow-deleted');
});

$('file-create').addEventListener('click', async () => {
  const created = await api('POST', '/files', { type: 'file' });
  state.filePath = created.body.path;
  await api('GET', filePath(state.filePath));
  done('file-open');
});
$('file-rename').addEventListener('click', async () => {
  const renamed = await api('PATCH', filePath(state.filePath), { path: $('file-name').value });
  state.filePath = renamed.body.path;
  await api('GET', filePath(state.filePath));
  done('file-renamed');
});
$('file-delete').addEventListener('click', async () => {
  await api('DELETE', filePath(state.filePath));
  done('file-deleted');
});
$('folder-create').addEventListener('click', async () => {
  const created = await api('POST', '/files', { type: 'directory' });
  state.folderPath = created.body.path;
  await api('GET', filePath(state.folderPath));
  done('folder-open');
});
$('folder-delete').addEventListener('click', async () => {
  await api('DELETE', filePath(state.folderPath));
  done('folder-deleted');
});

$('tag-create').addEventListener('click', async () => {
  const created = await api('POST', '/tags', { label: $('tag-label').value });
  state.tagId = created.body;
  $('tag-label').dataset.id = state.tagId;
  await api('GET', `/tags/${state.tagId}`);
  await api('GET', `/flows?tag=${encodeURIComponent(state.tagId)}`);
  done('tag-open');
});
$('tag-delete').addEventListener('click', async () => {
  await api('DELETE', `/tags/${state.tagId}`);
  done('tag-deleted');
});
$('note-create').addEventListener('click', async () => {
  const created = await api('PUT', '/notes', { text: $('note-text').value });
  state.noteId = created.body;
  await api('GET', `/notes/${state.noteId}`);
  done('note-open');
});
$('note-save').addEventListener('click', async () => {
  await api('PATCH', `/notes/${state.noteId}`, { text: `${$('note-text').value} (edited)` });
  done('note-saved');
});
$('note-delete').addEventListener('click', async () => {
  await api('DELETE', `/notes/${state.noteId}`);
  done('note-deleted');
});
