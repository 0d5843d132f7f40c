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

test('the lock folder is private and keeps only the locks in use', async (t) => {
  const dir = localFolder();
  const file = path.join(dir, 'sub', 'f');
  await addon.writeFile(file, Buffer.from('x'));
  const info = fs.statSync(lockFolder);
  assert.ok(info.isDirectory());
  assert.equal(info.mode & 0o777, 0o700);
  await Promise.all([addon.readFile(file), addon.copyFile(file, path.join(dir, 'g')),
    addon.sha256(file), addon.list(dir)]);
  // Not in the batch above: a removal that won the race would take the copy's source.
  await addon.remove(path.join(dir, 'sub'));
  assert.deepEqual(fs.readdirSync(lockFolder), [], 'each lock file goes with its last holder');

  // While another process holds the lock, its file stays where the protocol says.
  const other = path.join(dir, 'g');
  const release = await holdLock(t, other, '--shared');
  assert.equal((await addon.readFile(other)).toString(), 'x');
  assert.ok(fs.existsSync(lockFileOf(other)));
  await release();
});

test('a lock taken on a lock file that its last holder deleted is taken again on the new one', async (t) => {
  const file = path.join(localFolder(), 'doc');
  fs.writeFileSync(file, 'v1');
  const lockFile = lockFileOf(file);
  fs.mkdirSync(lockFolder, { recursive: true, mode: 0o700 });
  // The first holder deletes the lock file while it holds it, as a last holder does.
  const first = spawn('flock', ['--exclusive', lockFile, '-c',
    `echo locked; read line; rm ${JSON.stringify(lockFile)}; echo removed; read line`], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  t.after(() => first.kill('SIGKILL'));
  await new Promise((resolve) => first.stdout.once('data', resolve));
  const write = addon.writeFile(file, Buffer.from('v2'));
  assert.ok(await stillPending(write));
  const removed = new Promise((resolve) => first.stdout.once('data', resolve));
  first.stdin.write('\n');
  await removed;
  // A second process now holds a new lock file under the same name.
  const releaseSecond = await holdLock(t, file, '--exclusive');
  await new Promise((resolve) => {
    first.once('close', resolve);
    first.stdin.end('\n');
  });
  assert.ok(await stillPending(write), 'the write waits for the holder of the current lock file');
  assert.equal(fs.readFileSync(file, 'utf8'), 'v1');
  await releaseSecond();
  await write;
  assert.equal(fs.readFileSync(file, 'utf8'), 'v2');
});

test('a folder\'s lock covers what is inside it', async (t) => {
  const dir = localFolder();
  const folder = path.join(dir, 'folder');
  fs.mkdirSync(path.join(folder, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(folder, 'sub', 'f'), 'f');

  // Held as a removal of the folder holds it: access inside waits.
  let release = await holdLock(t, folder, '--exclusive');
  const read = addon.readFile(path.join(folder, 'sub', 'f'));
  const write = addon.writeFile(path.join(folder, 'sub', 'new'), Buffer.from('n'));
  const copy = addon.copyFile(path.join(dir, 'nowhere'), path.join(folder, 'c')).catch(() => {});
  const outside = addon.writeFile(path.join(dir, 'beside'), Buffer.from('b'));
  assert.ok(await stillPending(read));
  assert.ok(await stillPending(write));
  await outside;  // a sibling of the folder is not covered
  await release();
  assert.equal((await read).toString(), 'f');
  await write;
  await copy;

  // Held as access inside the folder holds it: the folder's removal waits, access beside
  // the held item does not.
  release = await holdLock(t, folder, '--shared');
  const removal = addon.remove(folder);
  assert.ok(await stillPending(removal));
  await release();
  await removal;
  assert.equal(fs.existsSync(folder), false);
});

test('removing a folder while files are written inside it never fails halfway', async () => {
  const dir = localFolder();
  for (let round = 0; round < 20; ++round) {
    const folder = path.join(dir, `round-${round}`);
    fs.mkdirSync(folder);
    const writes = [];
    for (let i = 0; i < 8; ++i) {
      writes.push(addon.writeFile(path.join(folder, 'deep', `f${i}`), Buffer.from('x')));
    }
    const removal = addon.remove(folder);
    for (let i = 8; i < 16; ++i) {
      writes.push(addon.writeFile(path.join(folder, 'deep', `f${i}`), Buffer.from('x')));
    }
    await removal;  // rejected before with "Directory not empty"
    await Promise.all(writes);
  }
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
