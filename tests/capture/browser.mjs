// What the capture tool's browser tests share: Debian's chromium found on PATH (a test exits 77, which ctest reports
// as skipped, without it), started headless through playwright-core with a fresh profile in the test's folder and
// without the browser's own network traffic, and speedscope's own web app (npm speedscope) opened on a file the way
// its command line does: a script beside the page that calls speedscope.loadFileFromBase64.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

export const SKIP = 77;
export const WAIT_MS = 15000;

function findOnPath(name) {
  for (const folder of (process.env.PATH ?? '').split(path.delimiter)) {
    const candidate = path.join(folder, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch { /* not here */ }
  }
  return null;
}

const chromiumPath = findOnPath('chromium');

/* Ends the process as skipped when chromium is missing; `what` names the test in the message. */
export function exitUnlessChromium(what) {
  if (chromiumPath) return;
  console.log(`SKIPPED: ${what} needs Debian's chromium on PATH (scripts/setup.sh installs it).`);
  process.exit(SKIP);
}

/* A headless chromium context with its profile in `folder`; the caller closes it. */
export async function launchBrowser(folder) {
  const { chromium } = await import('playwright-core');
  return chromium.launchPersistentContext(path.join(folder, 'browser-profile'), {
    executablePath: chromiumPath,
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0, // the sandbox cannot start as root
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
    viewport: { width: 1400, height: 900 },
    timeout: WAIT_MS,
  });
}

const require = createRequire(import.meta.url);
const speedscopePage = path.join(path.dirname(require.resolve('speedscope/package.json')), 'dist/release/index.html');

/* The address of speedscope's app opening the file at `file` under the name `name` (speedscope picks some
   importers by the name); the loader script goes into `folder`. */
export function speedscopeUrl(folder, file, name) {
  const loader = path.join(folder, `load-${name}.js`);
  const base64 = fs.readFileSync(file).toString('base64');
  fs.writeFileSync(loader, `speedscope.loadFileFromBase64(${JSON.stringify(name)}, ${JSON.stringify(base64)})`);
  return `${pathToFileURL(speedscopePage).href}#localProfilePath=${loader}`;
}
