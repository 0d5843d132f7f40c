'use strict';
// Run in a project that installed the packed tarball: loads the package the way a host
// does (no ORVO_ICLOUD_ADDON, no repository build) and makes real calls on a private,
// temporary cloud folder. Prints what failed and exits non-zero, or prints "ok".
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const base = fs.mkdtempSync(path.join(os.tmpdir(), 'orvo-icloud-package-'));
process.on('exit', () => fs.rmSync(base, { recursive: true, force: true }));
process.env.XDG_DATA_HOME = path.join(base, 'data');
process.env.XDG_RUNTIME_DIR = path.join(base, 'run');
fs.mkdirSync(process.env.XDG_RUNTIME_DIR, { mode: 0o700 });
const root = path.join(process.env.XDG_DATA_HOME, 'CloudDocuments');
fs.mkdirSync(root, { recursive: true });

const names = ['resolveContainer', 'isSignedIn', 'identityTokenHash', 'list', 'readFile', 'writeFile',
  'copyFile', 'remove', 'startDownloading', 'sha256', 'startQuery', 'watchIdentity', 'unsubscribe'];

async function main() {
  const addon = require('orvo_icloud');
  const loaded = process.report.getReport().sharedObjects.filter((file) => file.endsWith('.node'));
  assert.deepEqual(loaded, [require.resolve('orvo_icloud/prebuilds/linux-x64/orvo_icloud.node')],
    'the prebuilt binary is the addon loaded');
  assert.deepEqual(Object.keys(addon).sort(), [...names].sort());
  for (const name of names) assert.equal(typeof addon[name], 'function', name);

  assert.equal(addon.isSignedIn(), false);
  fs.writeFileSync(path.join(root, '.identity'), 'account-token');
  assert.equal(addon.isSignedIn(), true);
  const container = await addon.resolveContainer('iCloud~com~orvo~desktop');
  assert.equal(typeof container, 'string');
  fs.mkdirSync(path.join(container, 'notes'), { recursive: true });
  fs.writeFileSync(path.join(container, 'notes', 'a.txt'), 'abc');
  const entries = await addon.list(container);
  assert.deepEqual(entries.map(({ path: file, size }) => ({ file, size })),
    [{ file: path.join(container, 'notes', 'a.txt'), size: 3 }]);
  assert.deepEqual(await addon.list(path.join(container, 'missing')), []);
}

main().then(() => console.log('ok'), (error) => {
  console.error(error);
  process.exitCode = 1;
});
