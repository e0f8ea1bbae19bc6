// The content page: a JSON login that sets a session cookie (no token), then articles and tags
// under /items/<collection>, every answer {"data": ...}; PATCH updates, DELETE answers 204.
'use strict';

const state = { articleId: null, tagId: null, lang: null, client: null };
const $ = (id) => document.getElementById(id);
const LIST_QUERY = 'limit=25&fields=*&meta=filter_count';

// Each finished action moves data-step on, so a driver can wait for it.
function done(text) {
  const status = $('status');
  status.textContent = text;
  status.dataset.step = String(Number(status.dataset.step) + 1);
  status.dataset.last = text;
}

async function api(method, path, body) {
  const init = { method, headers: { Accept: 'application/json' }, credentials: 'same-origin' };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  // Every call after /users/me says the user's language and the installation, as admin apps do.
  if (state.lang !== null) {
    path += `${path.includes('?') ? '&' : '?'}lang=${encodeURIComponent(state.lang)}&client=${encodeURIComponent(state.client)}`;
  }
  const response = await fetch(path, init);
  const text = await response.text();
  $('detail').textContent = text;
  return { status: response.status, body: text ? JSON.parse(text) : null };
}

async function listArticles() {
  const answer = await api('GET', `/items/articles?${LIST_QUERY}`);
  $('articles').replaceChildren(...answer.body.data.map((article) => {
    const item = document.createElement('li');
    item.textContent = `${article.id} ${article.title}`;
    return item;
  }));
}

$('sign-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const answer = await api('POST', '/auth/login', { email: $('email').value, password: $('password').value, mode: 'session' });
  if (answer.status >= 400) {
    $('sign-error').textContent = answer.body.errors[0].message;
    done('login-failed');
    return;
  }
  $('sign-view').hidden = true;
  $('items-view').hidden = false;
  const me = await api('GET', '/users/me');
  state.lang = me.body.data.language;
  state.client = me.body.data.installation;
  await api('POST', '/auth/refresh', { mode: 'session' });
  await listArticles();
  done('articles');
});

$('article-create').addEventListener('click', async () => {
  const created = await api('POST', '/items/articles', { title: $('article-title').value, status: 'draft' });
  state.articleId = created.body.data.id;
  await api('GET', `/items/articles/${state.articleId}`);
  done('article-open');
});
$('article-save').addEventListener('click', async () => {
  await api('PATCH', `/items/articles/${state.articleId}`, { title: $('article-title').value, status: 'published' });
  done('article-saved');
});
$('article-delete').addEventListener('click', async () => {
  await api('DELETE', `/items/articles/${state.articleId}`);
  await listArticles();
  done('article-deleted');
});
$('tag-create').addEventListener('click', async () => {
  const created = await api('POST', '/items/tags', { name: $('tag-name').value });
  state.tagId = created.body.data.id;
  await api('GET', `/items/tags/${state.tagId}`);
  done('tag-open');
});
$('tag-save').addEventListener('click', async () => {
  await api('PATCH', `/items/tags/${state.tagId}`, { name: `${$('tag-name').value}!` });
  done('tag-saved');
});
$('tag-delete').addEventListener('click', async () => {
  await api('DELETE', `/items/tags/${state.tagId}`);
  await api('GET', `/items/tags?${LIST_QUERY}`);
  done('tag-deleted');
});
