// The posts page: list, create, read, rename (PATCH) and delete through the REST API. The page
// hands its nonce to blogApi.createNonceMiddleware; every call sends it as X-Blog-Nonce. Pinning
// posts the pin form's own hidden nonce, form-encoded. A delete also sends the settings answer's
// data.csrf.token as X-Blog-Csrf.
'use strict';

const $ = (id) => document.getElementById(id);
const state = { detailId: null, csrf: null };

const blogApi = {
  middlewares: [],
  use(middleware) {
    this.middlewares.push(middleware);
  },
  createNonceMiddleware(nonce) {
    return (headers) => ({ ...headers, 'X-Blog-Nonce': nonce });
  },
  async call(method, path, body, extraHeaders = {}) {
    let headers = { Accept: 'application/json, */*;q=0.1' };
    for (const middleware of this.middlewares) headers = middleware(headers);
    headers = { ...headers, ...extraHeaders };
    const init = { method, headers, credentials: 'same-origin' };
    if (body !== undefined) {
      headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    const response = await fetch(`/rest/v1${path}`, init);
    return { status: response.status, body: await response.json() };
  },
};

// Each finished action moves data-step on, so a driver can wait for it.
function done(text) {
  const status = $('status');
  status.textContent = text;
  status.dataset.step = String(Number(status.dataset.step) + 1);
  status.dataset.last = text;
}

async function loadPosts() {
  const answer = await blogApi.call('GET', '/posts');
  $('posts').replaceChildren(...answer.body.map((post) => {
    const row = document.createElement('li');
    row.textContent = `${post.id} ${post.title}`;
    return row;
  }));
  done('posts');
}

async function showPost(id) {
  const answer = await blogApi.call('GET', `/posts/${id}`);
  state.detailId = id;
  $('detail').hidden = false;
  $('detail').dataset.id = String(id);
  $('edit-title').value = answer.body.title;
  done('detail');
}

async function showPosts() {
  state.csrf = (await blogApi.call('GET', '/settings')).body.data.csrf.token;
  $('create-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const answer = await blogApi.call('POST', '/posts', { title: $('new-title').value });
    await showPost(answer.body.id);
  });
  $('save-button').addEventListener('click', async () => {
    await blogApi.call('PATCH', `/posts/${state.detailId}`, { title: $('edit-title').value });
    done('saved');
  });
  // The pin form posts as a classic form does: form-encoded, with its own hidden nonce.
  $('pin-button').addEventListener('click', async () => {
    const form = new URLSearchParams({ post: String(state.detailId), _blognonce: $('pin-nonce').value });
    await fetch('/admin/pin.php', { method: 'POST', body: form, credentials: 'same-origin' });
    done('pinned');
  });
  $('delete-button').addEventListener('click', async () => {
    await blogApi.call('DELETE', `/posts/${state.detailId}`, undefined, { 'X-Blog-Csrf': state.csrf });
    $('detail').hidden = true;
    await loadPosts();
  });
  return loadPosts();
}
