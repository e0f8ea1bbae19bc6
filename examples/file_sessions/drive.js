// Drives the workspace in headless Chromium through a proxy, as a user would:
//
//   NODE_PATH=tests/support/browser/node_modules \
//     node examples/file_sessions/drive.js <app-url> <proxy-url> <password>
//
// The login page, a wrong password, the right one (302 to the workspace), then: a new text file,
// opened in an editing session, renamed (the file, then its session), closed and deleted; then
// README.md opened in a session that stays open. Prints {"fileName", "sessionId",
// "readmeSessionId", "steps"} as JSON.
'use strict';
const { launchThroughProxy, stepWaiter, runMain } = require('../page_driver');

runMain('drive.js', async () => {
  const [app, proxy, password] = process.argv.slice(2);
  if (!app || !proxy || !password) throw new Error('usage: drive.js <app-url> <proxy-url> <password>');
  const browser = await launchThroughProxy(proxy);
  try {
    const page = await browser.newPage();
    const next = stepWaiter(page);
    const base = app.replace(/\/$/, '');
    await page.goto(`${base}/login`, { waitUntil: 'load' });
    await next('login-form');
    for (const attempt of [`${password}-wrong`, password]) {
      await page.fill('#password-input', attempt);
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#login-submit')]);
      next.restart();
      if (attempt !== password) {
        await next('login-form');
        if (!(await page.$('#login-error'))) throw new Error('the wrong password was not refused');
      }
    }
    if (new URL(page.url()).pathname !== '/') throw new Error(`not logged in: at ${page.url()}`);
    await next('files');

    await page.click('#file-new');
    await next('file-created');
    await page.click('#file-open');
    await next('file-opened');
    const sessionId = JSON.parse(await page.textContent('#detail')).id;
    const fileName = 'notes.txt';
    await page.fill('#file-name', fileName);
    await page.click('#file-rename');
    await next('file-renamed');
    await page.click('#file-close');
    await next('file-closed');
    await page.click('#file-delete');
    await next('file-deleted');
    await page.click('#readme-open');
    await next('readme-opened');
    const readmeSessionId = JSON.parse(await page.textContent('#detail')).id;
    process.stdout.write(`${JSON.stringify({ fileName, sessionId, readmeSessionId, steps: next.count() })}\n`);
  } finally {
    await browser.close();
  }
});
