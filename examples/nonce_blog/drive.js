// Drives the blog admin in headless Chromium through a proxy, as a user would:
//
//   NODE_PATH=tests/support/browser/node_modules \
//     node examples/nonce_blog/drive.js <app-url> <proxy-url> <username> <password>
//
// The sign-in page, a wrong password, the right one (302 to /admin/), then the posts page: create
// a post, read it, rename it (PATCH), pin it (a form post) and delete it. Prints {"createdId"} as
// JSON.
'use strict';
const { launchThroughProxy, stepWaiter, runMain } = require('../page_driver');

runMain('drive.js', async () => {
  const [app, proxy, username, password] = process.argv.slice(2);
  if (!app || !proxy || !username || !password) {
    throw new Error('usage: drive.js <app-url> <proxy-url> <username> <password>');
  }
  const browser = await launchThroughProxy(proxy);
  try {
    const page = await browser.newPage();
    const next = stepWaiter(page);
    const base = app.replace(/\/$/, '');
    await page.goto(`${base}/login.php`, { waitUntil: 'load' });
    await next('login-form');
    for (const attempt of [`${password}-wrong`, password]) {
      await page.fill('#user_login', username);
      await page.fill('#user_pass', attempt);
      await page.check('#rememberme');
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#signin-button')]);
      next.restart();
      if (attempt !== password) {
        await next('login-form');
        if (!(await page.$('#login_error'))) throw new Error('the wrong password was not refused');
      }
    }
    if (new URL(page.url()).pathname !== '/admin/') throw new Error(`not signed in: at ${page.url()}`);
    await next('posts');

    await page.fill('#new-title', 'From the browser');
    await page.click('#create-button');
    await next('detail');
    const createdId = Number(await page.getAttribute('#detail', 'data-id'));

    await page.fill('#edit-title', 'Renamed in the browser');
    await page.click('#save-button');
    await next('saved');

    await page.click('#pin-button');
    await next('pinned');

    await page.click('#delete-button');
    await next('posts');
    process.stdout.write(`${JSON.stringify({ createdId })}\n`);
  } finally {
    await browser.close();
  }
});
