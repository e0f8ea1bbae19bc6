// Drives the posts page in headless Chromium through a proxy, as a user would:
//
//   NODE_PATH=tests/support/browser/node_modules \
//     node examples/jwt_rest/drive.js <app-url> <proxy-url> <email> <password>
//
// Signs up, logs in with a wrong password and then the right one, lists the posts, creates one,
// reads it, renames it (PATCH) and deletes it. Prints {"createdId", "steps"} as JSON.
'use strict';
const { launchThroughProxy, stepWaiter, runMain } = require('../page_driver');

runMain('drive.js', async () => {
  const [app, proxy, email, password] = process.argv.slice(2);
  if (!app || !proxy || !email || !password) throw new Error('usage: drive.js <app-url> <proxy-url> <email> <password>');
  const browser = await launchThroughProxy(proxy);
  try {
    const page = await browser.newPage();
    const next = stepWaiter(page);
    await page.goto(app, { waitUntil: 'load' });

    await page.fill('#email', email);
    await page.fill('#password', password);
    await page.click('#register-button');
    await next('registered');

    await page.fill('#password', `${password}-wrong`);
    await page.click('#login-button');
    await next('login-failed');

    await page.fill('#password', password);
    await page.click('#login-button');
    await next('posts');

    await page.fill('#new-title', 'first draft');
    await page.click('#create-button');
    await next('detail');
    const createdId = Number(await page.getAttribute('#detail', 'data-id'));

    await page.fill('#edit-title', 'final title');
    await page.click('#save-button');
    await next('saved');

    await page.click('#delete-button');
    await next('posts');
    process.stdout.write(`${JSON.stringify({ createdId, steps: next.count() })}\n`);
  } finally {
    await browser.close();
  }
});
