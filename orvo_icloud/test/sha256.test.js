'use strict';
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const {
  addon, cloudFolder, localFolder, setAttribute, sha256Hex, rejection,
} = require('./helpers');

test('digests match a one-shot SHA-256 across chunk boundaries', async () => {
  const dir = localFolder();
  const chunk = 1048576;
  for (const size of [0, 1, chunk - 1, chunk, chunk + 1, 3 * chunk + 17]) {
    const bytes = crypto.randomBytes(size);
    const file = path.join(dir, `f${size}`);
    fs.writeFileSync(file, bytes);
    const digest = await addon.sha256(file);
    assert.match(digest, /^[0-9a-f]{64}$/);
    assert.equal(digest, sha256Hex(bytes), `size ${size}`);
  }
  assert.equal(await addon.sha256(path.join(dir, 'f0')),
    'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
});

test('missing or not downloaded: null, and no download is requested', async () => {
  assert.equal(await addon.sha256(path.join(localFolder(), 'missing')), null);
  const dir = await cloudFolder();
  const file = path.join(dir, 'stale');
  fs.writeFileSync(file, 'x');
  setAttribute(file, 'user.cloud.status', 'downloaded');
  assert.equal(await addon.sha256(file), null);
  assert.deepEqual(fs.readdirSync(dir), ['stale']);
});

test('a file that cannot be read rejects, with no partial digest', async () => {
  const dir = localFolder();
  await assert.rejects(addon.sha256(dir),
    rejection('io', `The file "${dir}" couldn't be read: Is a directory.`));
});
