// The admin page: login (a one-use CSRF token first), then the user list, create, read,
// update and delete. The API lives on another origin; analytics beacons go to a third host.
'use strict';

const config = window.SPA_CONFIG;
const state = { csrfToken: null, accessToken: null, detailId: null };
const $ = (id) => document.getElementById(id);

// Each finished action moves data-step on, so a driver can wait for it.
function done(text) {
  const status = $('status');
  status.textContent = text;
  status.dataset.step = String(Number(status.dataset.step) + 1);
  status.dataset.last = text;
}

// The optional third-party tracker: its settings first, then one JSON report per event.
// window.trackerReports counts the answered reports, for a driver to wait on.
window.trackerReports = 0;
const trackerReady = config.tracker
  ? fetch(`${config.tracker}/config.json`).then((response) => response.json()).catch(() => null)
  : Promise.resolve(null);

function track(event) {
  if (!config.tracker) return;
  trackerReady
    .then(() => fetch(`${config.tracker}/v1/events`, {
      method: 'POST',
      headers: { 'Content-Type': 'text/plain' },
      body: JSON.stringify({ event, at: Date.now() }),
    }))
    .then((response) => response.json())
    .then(() => { window.trackerReports += 1; });
}

function beacon(event, extra = {}) {
  const payload = JSON.stringify({ event, page: location.hash || '#/login', at: Date.now(), ...extra });
  navigator.sendBeacon(`${config.beacon}/collect`, payload);
}

async function api(method, path, body) {
  const headers = { 'tenant-id': config.tenantId };
  if (state.accessToken) headers.Authorization = `Bearer ${state.accessToken}`;
  const init = { method, headers };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const response = await fetch(config.api + path, init);
  return response.json();
}

async function fetchCsrfToken() {
  $('login-button').disabled = true;
  const answer = await api('GET', '/admin-api/system/auth/csrf-token');
  state.csrfToken = answer.data.csrfToken;
  $('login-button').disabled = false;
  done('csrf');
}

async function login(event) {
  event.preventDefault();
  const body = { username: $('username').value, password: $('password').value };
  const response = await fetch(`${config.api}/admin-api/system/auth/login`, {
    method: 'POST',
    headers: { 'tenant-id': config.tenantId, 'Content-Type': 'application/json', 'X-CSRF-Token': state.csrfToken },
    body: JSON.stringify(body),
  });
  const answer = await response.json();
  if (answer.code !== 0) {
    $('login-error').textContent = answer.msg;
    track('login_failed');
    // The token is spent by the attempt: the next one needs a fresh token.
    await fetchCsrfToken();
    return;
  }
  state.accessToken = answer.data.accessToken;
  $('login-error').textContent = '';
  $('login-view').hidden = true;
  $('users-view').hidden = false;
  location.hash = '#/users';
  beacon('login');
  track('login');
  await loadUsers();
}

async function loadUsers() {
  const answer = await api('GET', '/admin-api/system/users?pageNo=1&pageSize=10');
  const rows = $('users');
  rows.replaceChildren();
  for (const user of answer.data.list) {
    const row = document.createElement('tr');
    row.dataset.id = String(user.id);
    for (const value of [user.id, user.username, user.nickname]) {
      const cell = document.createElement('td');
      cell.textContent = String(value);
      row.append(cell);
    }
    const view = document.createElement('button');
    view.type = 'button';
    view.className = 'view';
    view.textContent = '查看';
    view.addEventListener('click', () => showUser(user.id));
    const cell = document.createElement('td');
    cell.append(view);
    row.append(cell);
    rows.append(row);
  }
  done('users');
}

async function showUser(id) {
  const answer = await api('GET', `/admin-api/system/users/${id}`);
  state.detailId = id;
  $('detail').hidden = false;
  $('detail').dataset.id = String(id);
  $('detail-json').textContent = JSON.stringify(answer.data);
  $('edit-nickname').value = answer.data.nickname;
  done('detail');
}

async function createUser(event) {
  event.preventDefault();
  const answer = await api('POST', '/admin-api/system/users',
    { username: $('new-username').value, nickname: $('new-nickname').value });
  beacon('create');
  track('create');
  await showUser(answer.data);
}

async function saveUser() {
  await api('PUT', `/admin-api/system/users/${state.detailId}`, { nickname: $('edit-nickname').value });
  track('update');
  done('saved');
}

async function deleteUser() {
  await api('DELETE', `/admin-api/system/users/${state.detailId}`);
  track('delete');
  $('detail').hidden = true;
  await loadUsers();
}

$('login-form').addEventListener('submit', login);
$('create-form').addEventListener('submit', createUser);
$('save-button').addEventListener('click', saveUser);
$('delete-button').addEventListener('click', deleteUser);
beacon('pageview');
track('pageview');
fetchCsrfToken();
