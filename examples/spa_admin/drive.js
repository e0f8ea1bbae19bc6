// Drives the admin page in headless Chromium through a proxy, as a user would:
//
//   NODE_PATH=tests/support/browser/node_modules \
//     node examples/spa_admin/drive.js <front-url> <proxy-url> <username> <password>
//
// A wrong password first, then the right one; the user list, one listed user, a new user
// created, read, renamed and deleted. With a tracker host, also waits for its six reports.
// Prints {"createdId", "beacons", "trackerReports", "steps"} as JSON.
'use strict';
const { launchThroughProxy, stepWaiter, runMain, STEP_TIMEOUT_MS } = require('../page_driver');

runMain('drive.js', async () => {
  const [front, proxy, username, password] = process.argv.slice(2);
  if (!front || !proxy || !username || !password) {
    throw new Error('usage: drive.js <front-url> <proxy-url> <username> <password>');
  }
  const browser = await launchThroughProxy(proxy);
  try {
    const page = await browser.newPage();
    let beacons = 0;
    page.on('requestfinished', (request) => {
      if (request.method() === 'POST' && new URL(request.url()).pathname === '/collect') beacons += 1;
    });
    const next = stepWaiter(page);

    await page.goto(front, { waitUntil: 'load' });
    await next('csrf');

    await page.fill('#username', username);
    await page.fill('#password', `${password}-wrong`);
    await page.click('#login-button');
    await next('csrf');
    const error = await page.textContent('#login-error');
    if (!error) throw new Error('the wrong password was not refused');

    await page.fill('#password', password);
    await page.click('#login-button');
    await next('users');

    await page.click('#users tr:first-child button.view');
    await next('detail');

    await page.fill('#new-username', 'zhangsan');
    await page.fill('#new-nickname', '张三');
    await page.click('#create-button');
    await next('detail');
    const createdId = Number(await page.getAttribute('#detail', 'data-id'));

    await page.fill('#edit-nickname', '张三丰');
    await page.click('#save-button');
    await next('saved');

    await page.click('#delete-button');
    await next('users');

    // Beacons are sent in the background: wait until the three (page view, login, create) are through.
    const deadline = Date.now() + STEP_TIMEOUT_MS;
    while (beacons < 3 && Date.now() < deadline) await page.waitForTimeout(50);
    if (beacons < 3) throw new Error(`only ${beacons} of 3 beacons went through`);
    const tracked = await page.evaluate(() => (window.SPA_CONFIG.tracker ? 6 : 0));
    const reported = () => page.evaluate(() => window.trackerReports);
    while ((await reported()) < tracked && Date.now() < deadline) await page.waitForTimeout(50);
    const trackerReports = await reported();
    if (trackerReports < tracked) throw new Error(`only ${trackerReports} of ${tracked} tracker reports went through`);
    process.stdout.write(`${JSON.stringify({ createdId, beacons, trackerReports, steps: next.count() })}\n`);
  } finally {
    await browser.close();
  }
});
