'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const {
  addon, root, cloudFolder, localFolder, getAttribute, rejection,
} = require('./helpers');

test('remove deletes files and whole folders and is idempotent', async () => {
  const dir = localFolder();
  const file = path.join(dir, 'f');
  fs.writeFileSync(file, 'x');
  assert.equal(await addon.remove(file), undefined);
  assert.equal(fs.existsSync(file), false);
  assert.equal(await addon.remove(file), undefined);
  fs.mkdirSync(path.join(dir, 'tree', 'deep', '.hidden'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'tree', 'deep', '.hidden', 'x'), 'x');
  await addon.remove(path.join(dir, 'tree'));
  assert.deepEqual(fs.readdirSync(dir), []);
});

test('remove does not follow links', async () => {
  const dir = localFolder();
  const kept = path.join(dir, 'kept');
  fs.mkdirSync(kept);
  fs.writeFileSync(path.join(kept, 'file'), 'x');
  fs.mkdirSync(path.join(dir, 'tree'));
  fs.symlinkSync(kept, path.join(dir, 'tree', 'link'));
  fs.symlinkSync(path.join(dir, 'nowhere'), path.join(dir, 'dangling'));
  fs.symlinkSync(kept, path.join(dir, 'slashed'));
  await addon.remove(path.join(dir, 'tree'));
  await addon.remove(path.join(dir, 'dangling'));
  await addon.remove(`${path.join(dir, 'slashed')}/`);  // the link, not the folder it names
  assert.equal(fs.readFileSync(path.join(kept, 'file'), 'utf8'), 'x');
  assert.deepEqual(fs.readdirSync(dir), ['kept']);
});

test('remove that is not permitted rejects with the description', async () => {
  await assert.rejects(addon.remove('/proc/self/environ'), (error) => {
    assert.ok(rejection('io')(error));
    assert.match(error.message, /^"\/proc\/self\/environ" couldn't be removed because you don't have permission/);
    return true;
  });
});

test('startDownloading records the request on the item or its placeholder', async () => {
  const dir = await cloudFolder();
  const local = path.join(dir, 'older.txt');
  fs.writeFileSync(local, 'old version');
  assert.equal(await addon.startDownloading(local), undefined);
  assert.equal(getAttribute(local, 'user.cloud.download-requested'), '1');

  const placeholder = path.join(dir, '.remote.txt.icloud');
  fs.writeFileSync(placeholder, '');
  await addon.startDownloading(path.join(dir, 'remote.txt'));
  assert.equal(getAttribute(placeholder, 'user.cloud.download-requested'), '1');
  assert.equal(fs.existsSync(path.join(dir, 'remote.txt')), false, 'nothing is downloaded here');
  assert.equal(await addon.readFile(path.join(dir, 'remote.txt')), null);

  await assert.rejects(addon.startDownloading(path.join(dir, 'unknown.txt')),
    rejection('not_found', `"${path.join(dir, 'unknown.txt')}" couldn't be downloaded because it doesn't exist.`));
});

test('startDownloading outside the cloud: a local item is already here, a missing one is not found', async () => {
  const dir = localFolder();
  fs.writeFileSync(path.join(dir, 'local'), 'x');
  assert.equal(await addon.startDownloading(path.join(dir, 'local')), undefined);
  assert.equal(getAttribute(path.join(dir, 'local'), 'user.cloud.download-requested'), null);
  await assert.rejects(addon.startDownloading(path.join(dir, 'missing')), rejection('not_found'));
  await assert.rejects(addon.startDownloading(path.join(root, 'iCloud~x', '..', '..', 'escape')),
    rejection('not_found'));
});
