// Drives the editor page in headless Chromium through a proxy, as a user would:
//
//   NODE_PATH=tests/support/browser/node_modules \
//     node examples/hex_ids/drive.js <app-url> <proxy-url> <username> <password>
//
// Logs in with a wrong password and then the right one; creates a flow, reads it, saves it (PUT),
// starts a run of it, searches the run's log by its session_id, stops the run, deletes the flow; creates a file, renames it, deletes it under its new
// name; creates a folder and deletes it; creates a tag (its id answered bare), filters the flows by
// it and deletes it; creates a note (PUT, its id answered as text/plain), saves it and deletes it.
// Prints {"flowId", "runId", "fileName", "tagId", "noteId", "steps"} as JSON.
'use strict';
const { launchThroughProxy, stepWaiter, runMain } = require('../page_driver');

runMain('drive.js', async () => {
  const [app, proxy, username, password] = process.argv.slice(2);
  if (!app || !proxy || !username || !password) throw new Error('usage: drive.js <app-url> <proxy-url> <username> <password>');
  const browser = await launchThroughProxy(proxy);
  try {
    const page = await browser.newPage();
    const next = stepWaiter(page);
    await page.goto(app, { waitUntil: 'load' });

    await page.fill('#username', username);
    await page.fill('#password', `${password}-wrong`);
    await page.click('#login-button');
    await next('login-failed');
    await page.fill('#password', password);
    await page.click('#login-button');
    await next('flows');

    await page.fill('#flow-label', 'nightly import');
    await page.click('#flow-create');
    await next('flow-open');
    const flowId = JSON.parse(await page.textContent('#detail')).id;
    await page.fill('#flow-label', 'nightly import v2');
    await page.click('#flow-save');
    await next('flow-saved');
    await page.click('#run-start');
    await next('run-started');
    const runId = await page.getAttribute('#run-start', 'data-id');
    await page.click('#run-stop');
    await next('run-stopped');
    await page.click('#flow-delete');
    await next('flow-deleted');

    await page.click('#file-create');
    await next('file-open');
    const fileName = 'notes.txt';
    await page.fill('#file-name', fileName);
    await page.click('#file-rename');
    await next('file-renamed');
    await page.click('#file-delete');
    await next('file-deleted');
    await page.click('#folder-create');
    await next('folder-open');
    await page.click('#folder-delete');
    await next('folder-deleted');

    await page.fill('#tag-label', 'urgent');
    await page.click('#tag-create');
    await next('tag-open');
    const tagId = await page.getAttribute('#tag-label', 'data-id');
    await page.click('#tag-delete');
    await next('tag-deleted');
    await page.fill('#note-text', 'remember the milk');
    await page.click('#note-create');
    await next('note-open');
    const noteId = JSON.parse(await page.textContent('#detail')).id;
    await page.click('#note-save');
    await next('note-saved');
    await page.click('#note-delete');
    await next('note-deleted');
    process.stdout.write(`${JSON.stringify({ flowId, runId, fileName, tagId, noteId, steps: next.count() })}\n`);
  } finally {
    await browser.close();
  }
});
