// The workspace page: files whose path is their id (created, renamed, deleted) and the editing
// session of an open file (a REST resource with UUID ids). Changing calls send the _xsrf cookie's
// value as X-XSRFToken; the session cookie does the rest.
'use strict';

const state = { filePath: null, sessionId: null, readmeSessionId: null };
const $ = (id) => document.getElementById(id);

// Each finished action moves data-step on, so a driver can wait for it.
function done(text) {
  const status = $('status');
  status.textContent = text;
  status.dataset.step = String(Number(status.dataset.step) + 1);
  status.dataset.last = text;
}

function cookie(name) {
  const found = document.cookie.split('; ').find((pair) => pair.startsWith(`${name}=`));
  return found ? decodeURIComponent(found.slice(name.length + 1)) : '';
}

async function api(method, path, body) {
  const headers = { Accept: 'application/json' };
  if (method !== 'GET') headers['X-XSRFToken'] = cookie('_xsrf');
  const init = { method, headers };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const response = await fetch(path, init);
  const text = await response.text();
  if (response.status >= 400) throw new Error(`${method} ${path}: ${response.status} ${text}`);
  $('detail').textContent = text;
  return text ? JSON.parse(text) : null;
}

const filePath = (path) => `/api/contents/${encodeURIComponent(path)}`;

async function showFiles() {
  const folder = await api('GET', '/api/contents');
  $('files').replaceChildren(...folder.content.map((file) => {
    const item = document.createElement('li');
    item.textContent = file.path;
    return item;
  }));
}

function action(id, body) {
  $(id).addEventListener('click', () => body().catch((error) => done(`failed: ${error.message}`)));
}

action('file-new', async () => {
  const created = await api('POST', '/api/contents', { type: 'file', ext: '.txt' });
  state.filePath = created.path;
  await api('GET', filePath(state.filePath));
  done('file-created');
});
action('file-open', async () => {
  const session = await api('POST', '/api/sessions', { path: state.filePath, name: state.filePath, type: 'file' });
  state.sessionId = session.id;
  await api('GET', `/api/sessions/${state.sessionId}`);
  done('file-opened');
});
action('file-rename', async () => {
  const renamed = await api('PATCH', filePath(state.filePath), { path: $('file-name').value });
  state.filePath = renamed.path;
  await api('PATCH', `/api/sessions/${state.sessionId}`, { path: state.filePath, name: state.filePath });
  await api('GET', filePath(state.filePath));
  done('file-renamed');
});
action('file-close', async () => {
  await api('DELETE', `/api/sessions/${state.sessionId}`);
  done('file-closed');
});
action('file-delete', async () => {
  await api('DELETE', filePath(state.filePath));
  await showFiles();
  done('file-deleted');
});

action('readme-open', async () => {
  const session = await api('POST', '/api/sessions', { path: 'README.md', name: 'README.md', type: 'file' });
  state.readmeSessionId = session.id;
  await api('GET', `/api/sessions/${state.readmeSessionId}`);
  done('readme-opened');
});

showFiles().then(() => done('files'), (error) => done(`failed: ${error.message}`));
