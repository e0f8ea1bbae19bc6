// Opens a report page in headless Chromium and prints what a reader would see, as JSON:
//   node check_page.js <page.html> <screenshot.png>
'use strict';
const path = require('path');
const { pathToFileURL } = require('url');
const { launch } = require(path.join(__dirname, '..', 'support', 'browser', 'launch.js'));

async function main(pagePath, shotPath) {
  const browser = await launch();
  try {
    const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
    const problems = [];
    const requests = [];
    page.on('console', (message) => {
      if (message.type() === 'error' || message.type() === 'warning') problems.push(`${message.type()}: ${message.text()}`);
    });
    page.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
    page.on('request', (request) => {
      if (!request.url().startsWith('file:') && !request.url().startsWith('data:')) requests.push(request.url());
    });
    await page.goto(pathToFileURL(pagePath).href);

    const report = { problems, requests };
    report.title = await page.title();
    report.openDetails = await page.$$eval('details[open]', (nodes) => nodes.map((n) => n.querySelector('summary').innerText));
    report.hrefs = await page.$$eval('a[href]', (nodes) => nodes.map((n) => n.getAttribute('href')));
    // Trace read caps that were hit, as a reader sees them.
    report.capped = await page.$$eval('div.capped', (nodes) => nodes.filter((n) => n.offsetHeight > 0).map((n) => n.innerText));

    // Open every screenshot toggle and wait for the images to decode.
    await page.$$eval('details.shot', (nodes) => nodes.forEach((n) => { n.open = true; }));
    report.images = await page.$$eval('details.shot img', (imgs) => Promise.all(imgs.map((img) =>
      img.decode().then(() => img.naturalWidth, () => 0))));

    const hasToolbar = (await page.$('#search-input')) !== null;
    if (!hasToolbar) {
      // Failure blocks start closed: open each the way a reader does and read its text.
      const summaries = await page.$$('details:not([open]) > summary');
      for (const summary of summaries) await summary.click();
      report.openedFailures = await page.$$eval('details[open] > pre', (nodes) =>
        nodes.filter((n) => n.offsetHeight > 0).map((n) => n.innerText));
    } else {
      const visible = () => page.$$eval('details.test', (nodes) =>
        nodes.filter((n) => !n.classList.contains('hidden')).map((n) => n.getAttribute('data-outcome')));
      report.filters = {};
      for (const filter of ['fail', 'pass', 'skip', 'all']) {
        await page.click(`.filter-btn[data-filter="${filter}"]`);
        report.filters[filter] = await visible();
      }
      await page.click('h1');
      await page.keyboard.press('/');
      report.searchFocused = await page.evaluate(() => document.activeElement && document.activeElement.id);
      await page.keyboard.type('  LOGIN ');
      report.searched = await visible();
      await page.fill('#search-input', '');
      await page.dispatchEvent('#search-input', 'input');
      const copy = await page.$('button.copy');
      if (copy) {
        await copy.click();
        report.copiedLabel = await copy.innerText();
        await page.waitForFunction((button) => button.innerText === '复制查看命令', copy, { timeout: 3000 });
        report.restoredLabel = await copy.innerText();
      }
    }
    // The screenshot shows the failures as they open, with one step screenshot unfolded.
    await page.screenshot({ path: shotPath, fullPage: true });
    console.log(JSON.stringify(report));
  } finally {
    await browser.close();
  }
}

main(process.argv[2], process.argv[3]).catch((error) => {
  console.error(`Error: ${error.message}`);
  process.exit(1);
});
