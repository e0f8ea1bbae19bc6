// Drives the blog editor in headless Chromium through a proxy, as a user would:
//
//   NODE_PATH=tests/support/browser/node_modules \
//     node examples/trash_override/drive.js <app-url> <proxy-url> <user> <password>
//
// Logs in with a wrong password and then the right one; adds a category, reads it, renames it;
// publishes a post in it, reads it, updates it, moves it to the trash (POST with
// X-HTTP-Method-Override: DELETE); deletes the category. Prints {"categoryId", "postId", "steps"}.
'use strict';
const { launchThroughProxy, stepWaiter, runMain } = require('../page_driver');

runMain('drive.js', async () => {
  const [app, proxy, user, password] = process.argv.slice(2);
  if (!app || !proxy || !user || !password) throw new Error('usage: drive.js <app-url> <proxy-url> <user> <password>');
  const browser = await launchThroughProxy(proxy);
  try {
    const page = await browser.newPage();
    const next = stepWaiter(page);
    await page.goto(app, { waitUntil: 'load' });

    await page.fill('#log', user);
    await page.fill('#pwd', `${password}-wrong`);
    await page.click('#login-button');
    await next('login-failed');
    await page.fill('#pwd', password);
    await page.click('#login-button');
    await next('posts');

    await page.fill('#category-name', 'Releases');
    await page.click('#category-create');
    await next('category-open');
    const categoryId = JSON.parse(await page.textContent('#detail')).id;
    await page.fill('#category-name', 'Release notes');
    await page.click('#category-save');
    await next('category-saved');

    await page.fill('#post-title', 'Version 2 is out');
    await page.click('#post-create');
    await next('post-open');
    const postId = JSON.parse(await page.textContent('#detail')).id;
    await page.fill('#post-title', 'Version 2.0 is out');
    await page.click('#post-save');
    await next('post-saved');
    await page.click('#post-trash');
    await next('post-trashed');

    await page.click('#category-delete');
    await next('category-deleted');
    process.stdout.write(`${JSON.stringify({ categoryId, postId, steps: next.count() })}\n`);
  } finally {
    await browser.close();
  }
});
