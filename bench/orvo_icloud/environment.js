'use strict';
// Where the benchmarks run: a private data folder with a signed-in cloud root, the addon
// loaded against it, and the container every benchmark works in.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const kContainerId = 'iCloud~com~orvo~desktop';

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

// Through the package entry, which takes the addon named by ORVO_ICLOUD_ADDON and falls
// back to the repository's build (build/orvo_icloud/orvo_icloud.node).
function loadAddon() {
  return require(path.join(__dirname, '..', '..', 'orvo_icloud'));
}

// The addon file that loadAddon loaded.
function loadedAddonPath() {
  return Object.keys(require.cache).find((file) => file.endsWith('.node')) || 'not loaded';
}

async function openContainer(addon) {
  const container = await addon.resolveContainer(kContainerId);
  if (typeof container !== 'string') throw new Error('the cloud container did not resolve');
  return container;
}

module.exports = { makeCloudHome, loadAddon, loadedAddonPath, openContainer };
