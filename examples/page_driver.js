// What the sample apps' drive scripts share: a headless Chromium that sends even loopback
// traffic through a proxy, and a wait for the page's next finished step (#status data-step).
'use strict';
const path = require('path');

const LAUNCH = process.env.VEXLORIN_BROWSER_LAUNCH
  || path.join(__dirname, '..', 'tests', 'support', 'browser', 'launch.js');
const STEP_TIMEOUT_MS = 15000;

async function launchThroughProxy(proxy) {
  return require(LAUNCH).launch({
    // Chromium sends loopback traffic past a proxy unless told not to.
    proxy: { server: proxy, bypass: '<-loopback>' },
    args: ['--proxy-bypass-list=<-loopback>'],
  });
}

// Returns next(expected): waits until the page has finished one more step and checks that the
// step was `expected`. Counts from the page's own #status, so it also follows full page loads.
function stepWaiter(page) {
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  let step = 0;
  const next = async (expected) => {
    step += 1;
    try {
      await page.waitForSelector(`#status[data-step="${step}"]`, { state: 'attached', timeout: STEP_TIMEOUT_MS });
    } catch (error) {
      const errors = pageErrors.length ? `; page errors: ${pageErrors.join('; ')}` : '';
      throw new Error(`step ${step} (${expected}) did not finish${errors}`);
    }
    const last = await page.getAttribute('#status', 'data-last');
    if (last !== expected) throw new Error(`step ${step}: expected ${expected}, got ${last}`);
  };
  // After a full page load the new page counts from 0 again.
  next.restart = () => {
    step = 0;
  };
  next.count = () => step;
  return next;
}

// Runs `body` and exits 1 with its error on stderr when it fails.
function runMain(name, body) {
  body().catch((error) => {
    process.stderr.write(`${name}: ${error && error.stack ? error.stack : error}\n`);
    process.exit(1);
  });
}

module.exports = { launchThroughProxy, stepWaiter, runMain, STEP_TIMEOUT_MS };
