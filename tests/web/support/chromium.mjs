// Debian's chromium for the viewer's browser test and benchmark: found on PATH, started headless through
// playwright-core with a fresh profile folder and without the browser's own network traffic. The caller closes the
// context it gets and removes the profile folder.
import fs from 'node:fs';
import path from 'node:path';

export function findChromium() {
  for (const folder of (process.env.PATH ?? '').split(path.delimiter)) {
    const candidate = path.join(folder, 'chromium');
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch { /* not here */ }
  }
  return null;
}

export async function launchChromium(executablePath, userDataDir, { timeout = 15000 } = {}) {
  const { chromium } = await import('playwright-core');
  return chromium.launchPersistentContext(userDataDir, {
    executablePath,
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,  // the sandbox cannot start as root
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
    viewport: { width: 1500, height: 950 },
    timeout,
  });
}
