// Drives the app in headless Chromium through a proxy, as a user would, in one of two styles:
//
//   NODE_PATH=tests/support/browser/node_modules \
//     node examples/form_login/drive.js <session|browsable|token> <app-url> <proxy-url> <username> <password>
//
// session: the login page, a wrong password, the right one (302 to /app/), then the items page.
// browsable: the same from /accounts/login/?next=/api/items/, then the HTML page of /api/items/.
// token: the /token/ page, a wrong password, the right one, then the same items page.
// Both then create an item, read it, rename it (PATCH) and delete it. Prints {"createdId"} as JSON.
'use strict';
const { launchThroughProxy, stepWaiter, runMain } = require('../page_driver');

runMain('drive.js', async () => {
  const [style, app, proxy, username, password] = process.argv.slice(2);
  if (!['session', 'browsable', 'token'].includes(style) || !app || !proxy || !username || !password) {
    throw new Error('usage: drive.js <session|browsable|token> <app-url> <proxy-url> <username> <password>');
  }
  const browser = await launchThroughProxy(proxy);
  try {
    const page = await browser.newPage();
    const next = stepWaiter(page);
    const base = app.replace(/\/$/, '');
    if (style !== 'token') {
      const query = style === 'browsable' ? '?next=/api/items/' : '';
      await page.goto(`${base}/accounts/login/${query}`, { waitUntil: 'load' });
      await next('login-form');
      for (const attempt of [`${password}-wrong`, password]) {
        await page.fill('#username', username);
        await page.fill('#password', attempt);
        await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#login-button')]);
        next.restart();
        if (attempt !== password) {
          await next('login-form');
          if (!(await page.$('.errornote'))) throw new Error('the wrong password was not refused');
        }
      }
      const landing = style === 'browsable' ? '/api/items/' : '/app/';
      if (new URL(page.url()).pathname !== landing) throw new Error(`not signed in: at ${page.url()}`);
    } else {
      await page.goto(`${base}/token/`, { waitUntil: 'load' });
      await page.fill('#username', username);
      await page.fill('#password', `${password}-wrong`);
      await page.click('#login-button');
      await next('login-failed');
      await page.fill('#password', password);
      await page.click('#login-button');
    }
    await next('items');

    await page.fill('#new-name', 'stapler');
    await page.click('#create-button');
    await next('detail');
    const createdId = Number(await page.getAttribute('#detail', 'data-id'));

    await page.fill('#edit-name', 'red stapler');
    await page.click('#save-button');
    await next('saved');

    await page.click('#delete-button');
    await next('items');
    process.stdout.write(`${JSON.stringify({ createdId })}\n`);
  } finally {
    await browser.close();
  }
});
