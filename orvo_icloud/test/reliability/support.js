'use strict';
// Shared by the reliability tests: a private data folder for the addon, self-checking
// file versions, and child processes that run one role of a test and report in JSON.
// `node --test test/` runs every .js file here; loading this one on its own does nothing.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const kContainerId = 'iCloud~com~orvo~desktop';

// Creates a signed-in cloud root and a private runtime folder below a new temp folder and
// points this process's environment at them (before the addon is loaded). `dataName`
// lets a test put characters of its choice into the data folder's own path.
function makeCloudHome(t, dataName = 'data') {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'orvo-reliability-'));
  const dataHome = path.join(base, dataName);
  const runtimeDir = path.join(base, 'run');
  fs.mkdirSync(path.join(dataHome, 'CloudDocuments'), { recursive: true });
  fs.mkdirSync(runtimeDir, { mode: 0o700 });
  fs.writeFileSync(path.join(dataHome, 'CloudDocuments', '.identity'), 'reliability-account');
  process.env.XDG_DATA_HOME = dataHome;
  process.env.XDG_RUNTIME_DIR = runtimeDir;
  if (t) t.after(() => fs.rmSync(base, { recursive: true, force: true }));
  return { base, dataHome, runtimeDir };
}

// Through the package entry, which takes the addon named by ORVO_ICLOUD_ADDON and falls
// back to the repository's or the package's own build.
function loadAddon() {
  return require(path.join(__dirname, '..', '..'));
}

async function openContainer(addon) {
  const container = await addon.resolveContainer(kContainerId);
  assert.equal(typeof container, 'string', 'the signed-in container must resolve');
  return container;
}

// A version is a file content that names its writer and sequence number and proves it
// is whole: header (magic, writer, seq, total length) and then a body derived from both
// numbers, so a truncated file, a mix of two versions or stale bytes all fail `identify`.
const kMagic = 0x4f525631;  // "ORV1"
const kHeader = 16;

function versionSize(writer, seq, minSize, maxSize) {
  const h = crypto.createHash('sha256').update(`size:${writer}:${seq}`).digest();
  return minSize + (h.readUInt32LE(0) % (maxSize - minSize + 1));
}

function makeVersion(writer, seq, size) {
  assert.ok(size >= kHeader + 32);
  const buf = Buffer.allocUnsafe(size);
  buf.writeUInt32LE(kMagic, 0);
  buf.writeUInt32LE(writer, 4);
  buf.writeUInt32LE(seq, 8);
  buf.writeUInt32LE(size, 12);
  buf.fill(crypto.createHash('sha256').update(`body:${writer}:${seq}`).digest(), kHeader);
  return buf;
}

// Returns {writer, seq} when `buf` is exactly one complete version, else a reason string.
function identify(buf) {
  if (buf === null) return 'null (file missing)';
  if (!Buffer.isBuffer(buf)) return `not a Buffer: ${typeof buf}`;
  if (buf.length < kHeader + 32) return `too short: ${buf.length} bytes`;
  if (buf.readUInt32LE(0) !== kMagic) return 'bad magic';
  const writer = buf.readUInt32LE(4);
  const seq = buf.readUInt32LE(8);
  const size = buf.readUInt32LE(12);
  if (size !== buf.length) return `writer ${writer} seq ${seq}: ${buf.length} of ${size} bytes`;
  if (!makeVersion(writer, seq, size).equals(buf)) {
    return `writer ${writer} seq ${seq}: body does not match its header`;
  }
  return { writer, seq };
}

function sha256Hex(buf) {
  return crypto.createHash('sha256').update(buf).digest('hex');
}

// Starts `script` in a child node with `args`; `done` resolves with the exit code or
// signal and the JSON lines it printed. `onLine` sees each record as it arrives. A child
// still running when test `t` ends is killed, so a failed test leaves no process behind.
function runChild(t, script, args, { onLine } = {}) {
  const child = spawn(process.execPath, [script, ...args.map(String)], {
    env: process.env,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  t.after(() => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  });
  const records = [];
  let pending = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    pending += chunk;
    let newline;
    while ((newline = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, newline);
      pending = pending.slice(newline + 1);
      if (!line) continue;
      const record = JSON.parse(line);
      records.push(record);
      if (onLine) onLine(record, child);
    }
  });
  const done = new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('close', (code, signal) => resolve({ code, signal, records }));
  });
  return { child, done };
}

function report(record) {
  process.stdout.write(JSON.stringify(record) + '\n');
}

// Rejects when `promise` has not settled after `ms`: a lock that is never released
// shows up as a failure instead of a hung test.
function within(ms, promise, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer after ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

module.exports = {
  makeCloudHome, loadAddon, openContainer, versionSize, makeVersion, identify,
  sha256Hex, runChild, report, within,
};
