'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const {
  addon, root, cloudFolder, localFolder, setAttribute, getAttribute,
} = require('./helpers');

const byPath = (entries) => [...entries].sort((a, b) => (a.path < b.path ? -1 : 1));

test('a missing folder lists as []', async () => {
  assert.deepEqual(await addon.list(path.join(localFolder(), 'missing')), []);
});

test('files below the folder are listed, folders and hidden files are not', async () => {
  const dir = localFolder();
  fs.writeFileSync(path.join(dir, 'a.txt'), 'hello');
  fs.mkdirSync(path.join(dir, 'sub', 'deeper'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'sub', 'b.txt'), '');
  fs.writeFileSync(path.join(dir, '.DS_Store'), 'x');
  fs.mkdirSync(path.join(dir, '.cache'));
  fs.writeFileSync(path.join(dir, '.cache', 'x.txt'), 'xyz');
  fs.symlinkSync('/', path.join(dir, 'link-to-root'));
  const entries = await addon.list(dir);
  assert.deepEqual(byPath(entries), byPath([
    { path: path.join(dir, '.cache', 'x.txt'), size: 3, downloaded: true, uploaded: false },
    { path: path.join(dir, 'a.txt'), size: 5, downloaded: true, uploaded: false },
    { path: path.join(dir, 'link-to-root'), size: 1, downloaded: true, uploaded: false },
    { path: path.join(dir, 'sub', 'b.txt'), size: 0, downloaded: true, uploaded: false },
  ]));
  assert.deepEqual(Object.keys(entries[0]), ['path', 'size', 'downloaded', 'uploaded']);
});

test('placeholders are listed under the names they stand for', async () => {
  const dir = await cloudFolder();
  for (const name of ['.report.pdf.icloud', '.icloud', '..icloud', '..notes.icloud']) {
    fs.writeFileSync(path.join(dir, name), 'placeholder content');
  }
  assert.deepEqual(byPath(await addon.list(dir)), byPath([
    { path: path.join(dir, 'report.pdf'), size: 0, downloaded: false, uploaded: true },
    { path: path.join(dir, '.notes'), size: 0, downloaded: false, uploaded: true },
  ]));
});

test('cloud items report the sync state their attributes hold', async () => {
  const dir = await cloudFolder();
  const file = (name, attributes) => {
    const p = path.join(dir, name);
    fs.writeFileSync(p, 'abc');
    for (const [key, value] of Object.entries(attributes)) setAttribute(p, `user.cloud.${key}`, value);
    return p;
  };
  const cases = [
    [file('plain', {}), { downloaded: true, uploaded: false }],
    [file('current', { status: 'current', uploaded: '1' }), { downloaded: true, uploaded: true }],
    [file('older', { status: 'downloaded' }), { downloaded: false, uploaded: false }],
    [file('absent', { status: 'not-downloaded', uploaded: '1' }), { downloaded: false, uploaded: true }],
    [file('unknown', { status: 'x'.repeat(300) }), { downloaded: false, uploaded: false }],
    [file('quota', { 'upload-error': '4354' }), { downloaded: true, uploaded: false, uploadError: 'quota_exceeded' }],
    [file('server', { 'upload-error': '4355' }), { downloaded: true, uploaded: false, uploadError: 'network' }],
    [file('other', { 'upload-error': '260' }), { downloaded: true, uploaded: false, uploadError: 'network' }],
    // Only the exact values count: "1" is uploaded and "current" is current.
    ...['0', '10', 'true', '1\n', ' 1'].map((value, i) =>
      [file(`uploaded-${i}`, { uploaded: value }), { downloaded: true, uploaded: false }]),
    ...['Current', 'current\n', 'currently'].map((value, i) =>
      [file(`status-${i}`, { status: value }), { downloaded: false, uploaded: false }]),
  ];
  const entries = await addon.list(dir);
  assert.equal(entries.length, cases.length);
  for (const [p, expected] of cases) {
    const entry = entries.find((e) => e.path === p);
    assert.deepEqual(entry, { path: p, size: 3, ...expected }, p);
  }
});

test('an item directly under the cloud root is not a cloud item; one in a container is', async (t) => {
  const container = path.dirname(await cloudFolder());
  const withSyncState = (p) => {
    fs.writeFileSync(p, 'abc');
    setAttribute(p, 'user.cloud.status', 'not-downloaded');
    setAttribute(p, 'user.cloud.uploaded', '1');
    return p;
  };
  const loose = withSyncState(path.join(root, `loose-${process.pid}`));
  t.after(() => fs.rmSync(loose, { force: true }));
  const contained = withSyncState(path.join(container, `contained-${process.pid}`));
  const entries = await addon.list(root);
  assert.deepEqual(entries.find((e) => e.path === loose),
    { path: loose, size: 3, downloaded: true, uploaded: false });
  assert.deepEqual(entries.find((e) => e.path === contained),
    { path: contained, size: 3, downloaded: false, uploaded: true });
  assert.equal((await addon.readFile(loose)).toString(), 'abc', 'not held back as not downloaded');
  assert.equal(await addon.readFile(contained), null);
  await addon.startDownloading(loose);
  assert.equal(getAttribute(loose, 'user.cloud.download-requested'), null, 'already here');
});

test('attributes outside the cloud are not sync state', async () => {
  const dir = localFolder();
  const p = path.join(dir, 'f');
  fs.writeFileSync(p, 'x');
  setAttribute(p, 'user.cloud.status', 'not-downloaded');
  setAttribute(p, 'user.cloud.uploaded', '1');
  assert.deepEqual(await addon.list(dir), [{ path: p, size: 1, downloaded: true, uploaded: false }]);
  assert.deepEqual((await addon.readFile(p)).toString(), 'x');
});

test('unreadable folders are passed over', { skip: process.getuid() === 0 && 'root reads every folder' },
  async () => {
    const dir = localFolder();
    fs.mkdirSync(path.join(dir, 'closed'));
    fs.writeFileSync(path.join(dir, 'closed', 'secret'), 's');
    fs.writeFileSync(path.join(dir, 'open'), 'o');
    fs.chmodSync(path.join(dir, 'closed'), 0);
    try {
      assert.deepEqual((await addon.list(dir)).map((e) => e.path), [path.join(dir, 'open')]);
    } finally {
      fs.chmodSync(path.join(dir, 'closed'), 0o755);
    }
  });

test('a relative folder lists absolute paths', async () => {
  const dir = localFolder();
  fs.writeFileSync(path.join(dir, 'r.txt'), 'r');
  const relative = path.relative(process.cwd(), dir);
  assert.deepEqual((await addon.list(relative)).map((e) => e.path), [path.join(dir, 'r.txt')]);
});

test('items whose names are not valid UTF-8 are left out, with what such a folder holds', async () => {
  const dir = localFolder();
  const raw = (...parts) => Buffer.concat([Buffer.from(dir + '/'), ...parts.map((p) => Buffer.from(p))]);
  // Both would read "b\uFFFD" as strings: one listed path for two files.
  fs.writeFileSync(raw('b', [0xff]), 'one');
  fs.writeFileSync(raw('b', [0xfe]), 'two');
  fs.writeFileSync(raw([0xed, 0xa0, 0x80], '.txt'), 'a lone surrogate');
  fs.writeFileSync(raw('.', [0xc0, 0xaf], '.icloud'), '');  // a placeholder for an overlong "/"
  fs.mkdirSync(raw('f', [0xe9]));
  fs.writeFileSync(raw('f', [0xe9], '/inner.txt'), 'inside');
  fs.writeFileSync(path.join(dir, 'été.txt'), 'valid');
  const entries = await addon.list(dir);
  assert.deepEqual(entries.map((entry) => entry.path), [path.join(dir, 'été.txt')]);
});
