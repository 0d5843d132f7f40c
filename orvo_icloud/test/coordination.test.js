'use strict';
// The lock protocol as another process sees it: lock files named by the SHA-256 of the
// item's key in a private folder, flock shared for reads and exclusive for writes.
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { addon, runtimeDir, localFolder } = require('./helpers');

const lockFolder = path.join(runtimeDir, 'orvo-coordination');

function lockFileOf(item) {
  const key = path.join(fs.realpathSync(path.dirname(item)), path.basename(item));
  return path.join(lockFolder, crypto.createHash('sha256').update(key).digest('hex') + '.lock');
}

// Holds flock(1) on the item's lock file until the returned release() is called.
async function holdLock(t, item, mode) {
  fs.mkdirSync(lockFolder, { recursive: true, mode: 0o700 });
  const child = spawn('flock', [mode, lockFileOf(item), '-c', 'echo locked; read line'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  t.after(() => child.kill('SIGKILL'));
  await new Promise((resolve) => child.stdout.once('data', resolve));
  return () => new Promise((resolve) => {
    child.once('close', resolve);
    child.stdin.end('\n');
  });
}

// Whether `promise` is still pending after a short while.
async function stillPending(promise) {
  const marker = Symbol('pending');
  const winner = await Promise.race([
    promise.then(() => 'settled', () => 'settled'),
    new Promise((resolve) => setTimeout(() => resolve(marker), 300)),
  ]);
  return winner === marker;
}

test('the lock folder is private', async () => {
  const file = path.join(localFolder(), 'f');
  await addon.writeFile(file, Buffer.from('x'));
  const info = fs.statSync(lockFolder);
  assert.ok(info.isDirectory());
  assert.equal(info.mode & 0o777, 0o700);
  assert.ok(fs.existsSync(lockFileOf(file)), 'the item\'s lock file is where the protocol says');
});

test('a lock folder with wider permissions is made private again', async () => {
  const file = path.join(localFolder(), 'f');
  for (const mode of [0o777, 0o1700]) {
    fs.mkdirSync(lockFolder, { recursive: true });
    fs.chmodSync(lockFolder, mode);
    await addon.writeFile(file, Buffer.from('x'));
    assert.equal(fs.statSync(lockFolder).mode & 0o7777, 0o700, mode.toString(8));
  }
});

// Whether another process could take the lock file's exclusive lock at once.
function exclusiveLockFree(lockFile) {
  return spawnSync('flock', ['--nonblock', '--conflict-exit-code', '75', lockFile, 'true']).status === 0;
}

test('a copy takes its two locks in ascending order of the lock file names', async (t) => {
  const dir = localFolder();
  const [low, high] = [path.join(dir, 'one'), path.join(dir, 'two')]
    .sort((a, b) => (lockFileOf(a) < lockFileOf(b) ? -1 : 1));
  // Both ways round, so neither the source's lock nor the destination's is simply first.
  for (const [source, destination] of [[low, high], [high, low]]) {
    fs.writeFileSync(source, 'content');
    const release = await holdLock(t, high, '--exclusive');
    const copy = addon.copyFile(source, destination);
    assert.ok(await stillPending(copy), 'the copy waits for the later lock');
    assert.equal(exclusiveLockFree(lockFileOf(low)), false, 'holding the earlier one');
    await release();
    await copy;
    assert.equal(fs.readFileSync(destination, 'utf8'), 'content');
  }
  // Another process holds the earlier lock: the copy waits without the later one.
  const release = await holdLock(t, low, '--exclusive');
  const copy = addon.copyFile(high, low);
  assert.ok(await stillPending(copy));
  assert.equal(exclusiveLockFree(lockFileOf(high)), true);
  await release();
  await copy;
});

test('an exclusive lock held by another process holds back reads and writes', async (t) => {
  const file = path.join(localFolder(), 'doc');
  fs.writeFileSync(file, 'v1');
  const release = await holdLock(t, file, '--exclusive');
  const read = addon.readFile(file);
  const write = addon.writeFile(file, Buffer.from('v2'));
  assert.ok(await stillPending(read), 'the read waits');
  assert.ok(await stillPending(write), 'the write waits');
  await release();
  const content = (await read).toString();
  await write;
  assert.ok(content === 'v1' || content === 'v2');
  assert.equal(fs.readFileSync(file, 'utf8'), 'v2');
});

test('a shared lock held by another process lets reads through and holds back writers', async (t) => {
  const file = path.join(localFolder(), 'doc');
  fs.writeFileSync(file, 'shared');
  const release = await holdLock(t, file, '--shared');
  assert.equal((await addon.readFile(file)).toString(), 'shared');
  assert.equal(typeof (await addon.sha256(file)), 'string');
  const removal = addon.remove(file);
  const copy = addon.copyFile(file, path.join(path.dirname(file), 'copy'));
  assert.ok(await stillPending(removal), 'the removal waits');
  assert.equal(await stillPending(copy), false, 'a copy only reads its source');
  await copy;
  await release();
  await removal;
  assert.equal(fs.existsSync(file), false);
});

test('when no lock can be taken, operations fail instead of reporting absence or success', async () => {
  const { spawnSync } = require('node:child_process');
  const dir = localFolder();
  const file = path.join(dir, 'present');
  fs.writeFileSync(file, 'here');
  // A runtime folder that cannot be made: its parent is a regular file.
  const blocked = path.join(dir, 'not-a-folder');
  fs.writeFileSync(blocked, '');
  const script = `
    const addon = require(${JSON.stringify(path.join(__dirname, '..'))});
    const file = ${JSON.stringify(file)};
    const settle = (p) => p.then((v) => ({ value: v === null ? null : String(v) }),
      (e) => ({ code: e.code, message: e.message }));
    Promise.all([settle(addon.readFile(file)), settle(addon.remove(file)), settle(addon.sha256(file))])
      .then((r) => process.stdout.write(JSON.stringify(r)));
  `;
  const child = spawnSync(process.execPath, ['-e', script], {
    env: { ...process.env, XDG_RUNTIME_DIR: path.join(blocked, 'run') },
    encoding: 'utf8',
  });
  assert.equal(child.status, 0, child.stderr);
  const results = JSON.parse(child.stdout);
  for (const result of results) {
    assert.equal(result.code, 'io');
    assert.match(result.message, /coordination lock could not be taken/);
  }
  assert.equal(fs.readFileSync(file, 'utf8'), 'here');
});
