// Drives the notes page in headless Chromium through a proxy, as a user would:
//
//   NODE_PATH=tests/support/browser/node_modules \
//     node examples/password_grant/drive.js <app-url> <proxy-url> <username> <password>
//
// A wrong password, the right one, then create a note, read it, replace it (PUT) and delete it.
// Prints {"createdId"} as JSON.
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
    await page.goto(`${app.replace(/\/$/, '')}/`, { waitUntil: 'load' });
    await page.fill('#username', username);
    await page.fill('#password', `${password}-wrong`);
    await page.click('#login-button');
    await next('login-failed');
    await page.fill('#password', password);
    await page.click('#login-button');
    await next('notes');

    await page.fill('#new-text', 'from the browser');
    await page.click('#create-button');
    await next('detail');
    const createdId = Number(await page.getAttribute('#detail', 'data-id'));

    await page.fill('#edit-text', 'replaced in the browser');
    await page.click('#save-button');
    await next('saved');

    await page.click('#delete-button');
    await next('notes');
    process.stdout.write(`${JSON.stringify({ createdId })}\n`);
  } finally {
    await browser.close();
  }
});
