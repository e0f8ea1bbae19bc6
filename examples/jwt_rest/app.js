// The posts page: sign up or log in (a JWT in the answer), then list, create, read, edit and
// delete posts with `Authorization: Bearer`.
'use strict';

const state = { token: null, detailId: null };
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
  return { status: response.status, body: await response.json() };
}

async function signIn(path) {
  const answer = await api('POST', path, { email: $('email').value, password: $('password').value });
  if (answer.status >= 400) {
    $('sign-error').textContent = String(answer.body);
    done(`${path.slice(1)}-failed`);
    return;
  }
  $('sign-error').textContent = '';
  if (path === '/register') {
    done('registered');
    return;
  }
  state.token = answer.body.accessToken;
  $('sign-view').hidden = true;
  $('posts-view').hidden = false;
  await loadPosts();
}

async function loadPosts() {
  const answer = await api('GET', '/posts');
  const list = $('posts');
  list.replaceChildren();
  for (const post of answer.body) {
    const item = document.createElement('li');
    item.dataset.id = String(post.id);
    item.textContent = `${post.id} ${post.title}`;
    list.append(item);
  }
  done('posts');
}

async function showPost(id) {
  const answer = await api('GET', `/posts/${id}`);
  state.detailId = id;
  $('detail').hidden = false;
  $('detail').dataset.id = String(id);
  $('detail-json').textContent = JSON.stringify(answer.body);
  $('edit-title').value = answer.body.title;
  done('detail');
}

$('register-button').addEventListener('click', () => signIn('/register'));
$('sign-form').addEventListener('submit', (event) => {
  event.preventDefault();
  signIn('/login');
});
$('create-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const answer = await api('POST', '/posts', { title: $('new-title').value, views: 0 });
  await showPost(answer.body.id);
});
$('save-button').addEventListener('click', async () => {
  await api('PATCH', `/posts/${state.detailId}`, { title: $('edit-title').value });
  done('saved');
});
$('delete-button').addEventListener('click', async () => {
  await api('DELETE', `/posts/${state.detailId}`);
  $('detail').hidden = true;
  await loadPosts();
});
