// The blog editor: a form-encoded login (a cookie and a nonce the API calls send back), then
// categories and posts. Posts are updated with POST and trashed with POST plus
// X-HTTP-Method-Override: DELETE; each action ends with a heartbeat poll, and reads carry
// `_=<epoch ms>` so no cache answers them.
'use strict';

const state = { nonce: null, categoryId: null, postId: null };
const $ = (id) => document.getElementById(id);

// Each finished action moves data-step on, so a driver can wait for it.
async function done(text) {
  await api('GET', `/api/heartbeat?status=active&interval=15&_=${Date.now()}`);
  const status = $('status');
  status.textContent = text;
  status.dataset.step = String(Number(status.dataset.step) + 1);
  status.dataset.last = text;
}

async function api(method, path, body, override) {
  const headers = { Accept: 'application/json', 'X-Blog-Nonce': state.nonce || '' };
  if (override) headers['X-HTTP-Method-Override'] = override;
  const init = { method, headers, credentials: 'same-origin' };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const response = await fetch(path, init);
  const answer = { status: response.status, body: await response.json() };
  if (!path.startsWith('/api/heartbeat')) $('detail').textContent = JSON.stringify(answer.body);
  return answer;
}

async function listPosts() {
  const answer = await api('GET', `/api/posts?status=publish&per_page=10&_=${Date.now()}`);
  $('posts').replaceChildren(...answer.body.map((post) => {
    const item = document.createElement('li');
    item.textContent = `${post.id} ${post.title}`;
    return item;
  }));
}

$('sign-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const form = new URLSearchParams({ log: $('log').value, pwd: $('pwd').value, rememberme: 'forever' });
  const response = await fetch('/login', { method: 'POST', body: form, credentials: 'same-origin' });
  const body = await response.json();
  if (response.status >= 400) {
    $('sign-error').textContent = body.message;
    const status = $('status');
    status.dataset.step = String(Number(status.dataset.step) + 1);
    status.dataset.last = 'login-failed';
    return;
  }
  state.nonce = body.nonce;
  $('sign-view').hidden = true;
  $('editor-view').hidden = false;
  await listPosts();
  await done('posts');
});

$('category-create').addEventListener('click', async () => {
  const created = await api('POST', '/api/categories', { name: $('category-name').value });
  state.categoryId = created.body.id;
  await api('GET', `/api/categories/${state.categoryId}?_=${Date.now()}`);
  await done('category-open');
});
$('category-save').addEventListener('click', async () => {
  await api('POST', `/api/categories/${state.categoryId}`, { name: $('category-name').value });
  await done('category-saved');
});
$('category-delete').addEventListener('click', async () => {
  await api('DELETE', `/api/categories/${state.categoryId}?force=true`);
  await done('category-deleted');
});
$('post-create').addEventListener('click', async () => {
  const created = await api('POST', '/api/posts', {
    title: $('post-title').value, status: 'publish', categories: [state.categoryId],
  });
  state.postId = created.body.id;
  await api('GET', `/api/posts/${state.postId}?context=edit&_=${Date.now()}`);
  await done('post-open');
});
$('post-save').addEventListener('click', async () => {
  await api('POST', `/api/posts/${state.postId}`, { title: $('post-title').value });
  await done('post-saved');
});
$('post-trash').addEventListener('click', async () => {
  await api('POST', `/api/posts/${state.postId}`, undefined, 'DELETE');
  await listPosts();
  await done('post-trashed');
});
