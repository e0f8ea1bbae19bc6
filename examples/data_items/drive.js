// Drives the content page in headless Chromium through a proxy, as a user would:
//
//   NODE_PATH=tests/support/browser/node_modules \
//     node examples/data_items/drive.js <app-url> <proxy-url> <email> <password>
//
// Signs in with a wrong password and then the right one (a session cookie), lists the articles;
// creates an article, reads it, updates it (PATCH), deletes it (204); then the same for a tag.
// Prints {"articleId", "tagId", "steps"} as JSON.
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
    await page.fill('#password', `${password}-wrong`);
    await page.click('#login-button');
    await next('login-failed');
    await page.fill('#password', password);
    await page.click('#login-button');
    await next('articles');

    await page.fill('#article-title', 'Spring launch');
    await page.click('#article-create');
    await next('article-open');
    const articleId = JSON.parse(await page.textContent('#detail')).data.id;
    await page.fill('#article-title', 'Spring launch (final)');
    await page.click('#article-save');
    await next('article-saved');
    await page.click('#article-delete');
    await next('article-deleted');

    await page.fill('#tag-name', 'release');
    await page.click('#tag-create');
    await next('tag-open');
    const tagId = JSON.parse(await page.textContent('#detail')).data.id;
    await page.click('#tag-save');
    await next('tag-saved');
    await page.click('#tag-delete');
    await next('tag-deleted');
    process.stdout.write(`${JSON.stringify({ articleId, tagId, steps: next.count() })}\n`);
  } finally {
    await browser.close();
  }
});
