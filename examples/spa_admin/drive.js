// Drives the admin page in headless Chromium through a proxy, as a user would:
//
//   NODE_PATH=tests/support/browser/node_modules \
//     node examples/spa_admin/drive.js <front-url> <proxy-url> <username> <password>
//
// A wrong password first, then the right one; the user list, one listed user, a new user
// created, read, renamed and deleted. Prints {"createdId", "beacons", "steps"} as JSON.
'use strict';
const path = require('path');

const LAUNCH = process.env.VEXLORIN_BROWSER_LAUNCH
  || path.join(__dirname, '..', '..', 'tests', 'support', 'browser', 'launch.js');
const STEP_TIMEOUT_MS = 15000;

async function main() {
  const [front, proxy, username, password] = process.argv.slice(2);
  if (!front || !proxy || !username || !password) {
    throw new Error('usage: drive.js <front-url> <proxy-url> <username> <password>');
  }
  const browser = await require(LAUNCH).launch({
    // Chromium sends loopback traffic past a proxy unless told not to.
    proxy: { server: proxy, bypass: '<-loopback>' },
    args: ['--proxy-bypass-list=<-loopback>'],
  });
  try {
    const page = await browser.newPage();
    let beacons = 0;
    page.on('requestfinished', (request) => {
      if (request.method() === 'POST' && new URL(request.url()).pathname === '/collect') beacons += 1;
    });
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(error.message));
    let step = 0;
    const next = async (expected) => {
      step += 1;
      try {
        await page.waitForSelector(`#status[data-step="${step}"]`, { state: 'attached', timeout: STEP_TIMEOUT_MS });
      } catch (error) {
        throw new Error(`step ${step} (${expected}) did not finish${pageErrors.length ? `; page errors: ${pageErrors.join('; ')}` : ''}`);
      }
      const last = await page.getAttribute('#status', 'data-last');
      if (last !== expected) throw new Error(`step ${step}: expected ${expected}, got ${last}`);
    };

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
    process.stdout.write(`${JSON.stringify({ createdId, beacons, steps: step })}\n`);
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  process.stderr.write(`drive.js: ${error && error.stack ? error.stack : error}\n`);
  process.exit(1);
});
