// Records a browser trace archive of a page in headless Chromium, tracing and screenshots on.
//   node record_trace.js <url> <out.zip> [steps.json]
// Needs NODE_PATH at a folder holding playwright-core (see tests/support/browser.hpp).
// The steps file is a JSON list run in order after the page opens; each step is one of
//   {"do": "goto", "url": "..."}                 (relative to <url>)
//   {"do": "click" | "dblclick" | "check" | "hover", "selector": "..."}
//   {"do": "fill", "selector": "...", "value": "..."}
//   {"do": "press", "selector": "...", "key": "..."}
//   {"do": "select", "selector": "...", "values": ["..."]}
//   {"do": "expect_text", "selector": "...", "text": "...", "timeout": 500}
//   {"do": "wait_for_request", "path": "/x"}  (waits until a request for that path finished)
// A failing step is recorded in the trace and does not stop the run; the exit status is 0 once
// the archive is saved.
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium } = require('playwright-core');
const { launchWith } = require(path.join(__dirname, '..', 'browser', 'launch.js'));

async function runStep(page, baseUrl, step) {
  const timeout = step.timeout || 2000;
  switch (step.do) {
    case 'goto': return page.goto(new URL(step.url || '', baseUrl).href);
    case 'click': return page.locator(step.selector).click({ timeout });
    case 'dblclick': return page.locator(step.selector).dblclick({ timeout });
    case 'check': return page.locator(step.selector).check({ timeout });
    case 'hover': return page.locator(step.selector).hover({ timeout });
    case 'fill': return page.locator(step.selector).fill(step.value, { timeout });
    case 'press': return page.locator(step.selector).press(step.key, { timeout });
    case 'select': return page.locator(step.selector).selectOption(step.values, { timeout });
    case 'expect_text': {
      // The call the test runner's expect(locator).toHaveText makes.
      const result = await page.locator(step.selector)._expect('to.have.text', {
        expectedText: [{ string: step.text, normalizeWhiteSpace: true }],
        isNot: false,
        timeout,
      });
      if (!result.matches) throw new Error(`expected text ${step.text}`);
      return result;
    }
    case 'wait_for_request':
      return page.waitForEvent('requestfinished', {
        predicate: (r) => new URL(r.url()).pathname === step.path,
        timeout,
      }).catch(() => page.waitForEvent('requestfailed', {
        predicate: (r) => new URL(r.url()).pathname === step.path,
        timeout,
      }));
    default: throw new Error(`unknown step ${JSON.stringify(step)}`);
  }
}

async function recordTrace(url, outPath, steps = []) {
  const browser = await launchWith(chromium);
  const failures = [];
  try {
    const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
    await context.tracing.start({ screenshots: true, snapshots: true });
    const page = await context.newPage();
    await page.goto(url);
    for (const step of steps) {
      try {
        await runStep(page, url, step);
      } catch (error) {
        failures.push(`${step.do}: ${error.message.split('\n')[0]}`);
      }
    }
    // Let the screencast catch the last state before the archive is closed.
    // A plain timer, so the wait leaves no call of its own in the trace.
    await new Promise((resolve) => setTimeout(resolve, 300));
    fs.mkdirSync(path.dirname(path.resolve(outPath)), { recursive: true });
    await context.tracing.stop({ path: outPath });
    await context.close();
  } finally {
    await browser.close();
  }
  return failures;
}

if (require.main === module) {
  const [url, outPath, stepsFile] = process.argv.slice(2);
  if (!url || !outPath) {
    console.error('usage: node record_trace.js <url> <out.zip> [steps.json]');
    process.exit(2);
  }
  const steps = stepsFile ? JSON.parse(fs.readFileSync(stepsFile, 'utf8')) : [];
  recordTrace(url, outPath, steps).then((failures) => {
    for (const line of failures) console.log(`step failed: ${line}`);
  }, (error) => {
    console.error(`Error: ${error.message}`);
    process.exit(1);
  });
}

module.exports = { recordTrace };
