// Token style: POST /api/token/ answers {"token"}, sent as `Authorization: Token <key>`.
'use strict';

let apiToken = null;

function authHeaders() {
  return apiToken ? { Authorization: `Token ${apiToken}` } : {};
}

$('token-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const answer = await api('POST', '/api/token/', { username: $('username').value, password: $('password').value });
  if (answer.status !== 200) {
    $('login-error').textContent = answer.body.non_field_errors.join(' ');
    done('login-failed');
    return;
  }
  apiToken = answer.body.token;
  $('token-form').hidden = true;
  await showItemsView();
});
