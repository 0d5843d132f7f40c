'use strict';
// Shared by the addon's suites: a private data folder and runtime folder for this test
// process (set before the addon is loaded), signing in and out, and sync-agent helpers.
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const base = fs.mkdtempSync(path.join(os.tmpdir(), 'orvo-icloud-test-'));
const dataHome = path.join(base, 'data');
const runtimeDir = path.join(base, 'run');
const root = path.join(dataHome, 'CloudDocuments');
fs.mkdirSync(root, { recursive: true });
fs.mkdirSync(runtimeDir, { mode: 0o700 });
process.env.XDG_DATA_HOME = dataHome;
process.env.XDG_RUNTIME_DIR = runtimeDir;
process.on('exit', () => fs.rmSync(base, { recursive: true, force: true }));

const addon = require('..');
const containerId = 'iCloud~com~orvo~desktop';

function signIn(token = 'account-token-1') {
  fs.writeFileSync(path.join(root, '.identity'), token);
}

function signOut() {
  fs.rmSync(path.join(root, '.identity'), { force: true });
}

// A fresh folder inside the signed-in container, for one test.
let counter = 0;
async function cloudFolder() {
  signIn();
  const container = await addon.resolveContainer(containerId);
  const dir = path.join(container, `case-${process.pid}-${++counter}`);
  fs.mkdirSync(dir);
  return dir;
}

// A fresh folder outside the cloud root.
function localFolder() {
  return fs.mkdtempSync(path.join(base, 'local-'));
}

// What a sync agent does: sets or reads the item's sync-state attributes.
function setAttribute(file, name, value) {
  execFileSync('setfattr', ['-h', '-n', name, '-v', value, file]);
}
function getAttribute(file, name) {
  try {
    return execFileSync('getfattr', ['-h', '--only-values', '-n', name, file], {
      stdio: ['ignore', 'pipe', 'ignore'],
    }).toString();
  } catch {
    return null;
  }
}

function sha256Hex(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

// Asserts a synchronous TypeError with the code and message every argument check uses.
function invalidArg(message) {
  return (error) =>
    error instanceof TypeError && error.code === 'ERR_INVALID_ARG' && error.message === message;
}

// Asserts a rejection that is a plain Error with exactly this code (and message, if given).
function rejection(code, message) {
  return (error) => {
    if (!(error instanceof Error) || error instanceof TypeError) return false;
    if (error.code !== code) return false;
    if (message !== undefined && error.message !== message) return false;
    return true;
  };
}

function hiddenLeftovers(dir) {
  return fs.readdirSync(dir).filter((name) => /\.orvo-(copy|tmp)$/.test(name));
}

module.exports = {
  addon, base, dataHome, runtimeDir, root, containerId, signIn, signOut, cloudFolder,
  localFolder, setAttribute, getAttribute, sha256Hex, invalidArg, rejection, hiddenLeftovers,
};
