'use strict';
// Where the benchmarks run: a private data folder with a signed-in cloud root, the addon
// loaded against it, and the container every benchmark works in.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const kRepoRoot = path.resolve(__dirname, '..', '..');
const kContainerId = 'iCloud~com~orvo~desktop';

function addonPath() {
  return process.env.ORVO_ICLOUD_ADDON ||
         path.join(kRepoRoot, 'build', 'orvo_icloud', 'orvo_icloud.node');
}

// Points this process (and children it starts) at a new signed-in cloud root. Must run
// before the addon is loaded.
function makeCloudHome() {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'orvo-bench-'));
  const dataHome = path.join(base, 'data');
  const runtimeDir = path.join(base, 'run');
  fs.mkdirSync(path.join(dataHome, 'CloudDocuments'), { recursive: true });
  fs.mkdirSync(runtimeDir, { mode: 0o700 });
  fs.writeFileSync(path.join(dataHome, 'CloudDocuments', '.identity'), 'bench-account');
  process.env.XDG_DATA_HOME = dataHome;
  process.env.XDG_RUNTIME_DIR = runtimeDir;
  return base;
}

function loadAddon() {
  return require(addonPath());
}

async function openContainer(addon) {
  const container = await addon.resolveContainer(kContainerId);
  if (typeof container !== 'string') throw new Error('the cloud container did not resolve');
  return container;
}

module.exports = { addonPath, makeCloudHome, loadAddon, openContainer };
