// Starts the machine's own Chromium through the pinned playwright-core; nothing is downloaded.
// The browser is $VEXLORIN_CHROMIUM, else `chromium` (or `chromium-browser`) on PATH.
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium } = require('playwright-core');

function chromiumPath() {
  const configured = process.env.VEXLORIN_CHROMIUM;
  if (configured) return configured;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!path.isAbsolute(dir)) continue;
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch (_) {
        // not here
      }
    }
  }
  throw new Error('chromium not found: install Debian chromium or set VEXLORIN_CHROMIUM');
}

// The flags keep a closed network quiet; Playwright adds --no-sandbox itself.
const QUIET_FLAGS = [
  '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
];

// `browserType` is the chromium of the playwright-core the caller loaded (another pinned copy).
async function launchWith(browserType, options = {}) {
  return browserType.launch({
    executablePath: chromiumPath(),
    headless: true,
    ...options,
    args: [...QUIET_FLAGS, ...(options.args || [])],
  });
}

async function launch(options = {}) {
  return launchWith(chromium, options);
}

module.exports = { launch, launchWith, chromiumPath };
